// Saves a file without putting the one it replaces at risk: the new content
// goes to a temporary file beside the target, which is flushed to disk and
// renamed over the target only when every byte of it was written. A save
// that fails part-way (a full disk, an encoder error) leaves the earlier
// file byte for byte as it was and removes the temporary file; the
// temporary files of saves that were killed are removed by the next save
// of the same file. Every writer of a user's file (images, movies,
// projects, settings, camera information, tour configuration, albums, the
// saver's hand-over file, the profile, printed pages) saves through it.
//
// Only regular files are replaced. A name is looked up one folder at a time
// as the kernel does, following symbolic links, except where someone else
// could have put the link, or renamed one of the user's own to that name,
// to make the program overwrite a file of its user. Every link met on the
// way is judged in the folder that holds it (the name's last part, a
// folder link on the way, a link another link names). A link in a folder
// of another user (root apart) is never followed, whoever owns it: however
// the folder is shared, its owner can put a link there at any time, the
// user's own included (moved in from a team folder they share; a link
// keeps its owner when it is moved). In a folder of the user's own or of
// root's that others can write to (its group or everybody), a link is
// followed only when the folder is sticky and the link is the user's own,
// as the kernel's protected_symlinks rule follows links in /tmp: without
// the sticky bit (a team folder) any member can rename the user's link to
// any name there. Where nobody else writes (the user's home, /usr, /)
// every link is followed.
#pragma once

#include "core/file_stamp.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

class SafeSave {
public:
    enum class Access {
        // A user's file: a new file gets the usual permissions (the umask
        // applies), a replaced one keeps its own, and a symbolic link named
        // as the target keeps pointing to the file that is replaced.
        Shared,
        // A file in a folder others can write to (the shared temporary
        // folder): readable and writable by the owner only, and a symbolic
        // link named as the target is replaced, never followed.
        OwnerOnly,
    };

    explicit SafeSave(std::string target, Access access = Access::Shared);
    // A save that was begun and not committed is abandoned.
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // Finds the file to replace, removes the temporary files that killed
    // saves of it left, and makes the temporary file and its stream. False
    // (one ERROR line) when the target is no regular file, is a link that
    // is not followed, or the temporary file cannot be made; nothing was
    // changed then.
    bool Begin();
    // The buffered stream to write to after Begin (null before): the usual
    // stdio calls work on it, seeks included.
    FILE* Stream() const { return m_stream; }
    // Writes `size` bytes to the stream; false when this or an earlier write
    // failed.
    bool Write(const void* data, size_t size);
    // Flushes the stream, puts the file on disk and renames it over the
    // target. False (one ERROR line) when a write failed earlier or any of
    // these steps fails: the temporary file is removed and the target is as
    // it was.
    bool Commit();
    // Drops the temporary file; the target stays as it was.
    void Abandon();

    // Failures are not logged: the caller logs them in its own words, with
    // Error() (a copy made for a caller that reports like the platform's).
    void Quiet() { m_quiet = true; }

    const std::string& Target() const { return m_target; }
    // The file a committed save wrote, as it is on disk now.
    const FileStamp& Written() const { return m_written; }
    // Why the save failed: the C library's error number of the step that
    // failed (ENOSPC for a full disk), kNotRegularFile, kForeignLink,
    // kLinkInForeignFolder or kLinkInOpenFolder (core/regular_file.h), 0
    // when none failed or none was given. For the user's message:
    // RegularFileErrorText.
    int Error() const { return m_errno; }
    // The same for the save or working file last made on this thread, for
    // callers that see only a writer's status code (the image writers' 103,
    // "not written").
    static int LastError();
    // Forgets it, before a writer that may fail without saving anything.
    static void ClearLastError();

    // A working file of the program's own beside a user's file, which the
    // program writes and deletes itself (the parts of a movie): a
    // descriptor open for writing, or -1 (one ERROR line, and this thread's
    // LastError). With `fresh` whatever had the name is removed first and
    // the file is made anew, else it must be there. It is never opened
    // through a symbolic link nor waited on, and only a regular file is
    // taken.
    static int OpenWorkingFile(const std::string& path, bool fresh);
    // A file the program keeps appending to, of its own (the log): a
    // descriptor open for appending, or -1 with `error` (when given) set.
    // The name is looked up as a save's, by the same rule for links of
    // other users; the folder that holds the file must be the user's
    // own, and only a regular file of the user's with no second name is
    // taken (a new one is made). It is never waited on and logs nothing:
    // the logger itself opens its file with it.
    static int OpenForAppending(const std::string& path, int* error = nullptr);
    // Records a failed write to a working file (which does not pass
    // through a SafeSave) as this thread's LastError.
    static void NoteError(int error);

    // Why a symbolic link owned by `linkOwner` is not followed for `user`
    // in a folder of mode `folderMode` owned by `folderOwner`, or 0 when it
    // is: kForeignLink for a link of another (root included) in a folder
    // that is sticky or that its group or everybody can write to, else
    // kLinkInForeignFolder for any link in a folder of another user than
    // the user and root, else kLinkInOpenFolder for the user's own link in
    // a folder its group or everybody can write to that is not sticky.
    static int LinkRefusal(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user);

    // Test seam: the n-th write to any file saved from now on (counted from
    // 1, over every SafeSave of the process) fails as on a full disk; 0
    // turns it off.
    static void FailNthWrite(int n);
    // Test seam: saves follow links as if the process ran as `uid` (a test
    // cannot become another user); (uid_t)-1 turns it off.
    static void ActAsUser(uid_t uid);

private:
    struct StreamIo;  // the stream's write and seek calls, over the file
    bool ResolveTarget();
    void RemoveStaleTemporaries();
    bool OpenTemporary();
    bool OpenStream();
    bool WriteAll(const char* data, size_t size);
    // Logs "cannot <step> for <target>: <cause><detail>" (unless quiet).
    bool Fail(const char* step, const std::string& detail = std::string());
    void Discard();

    std::string m_target;     // as given
    std::string m_final;      // the file that is replaced, links resolved (for messages)
    int m_folder = -1;        // the folder that holds it
    std::string m_name;       // its name in that folder
    std::string m_temporary;  // the temporary file's name in that folder; empty when none
    Access m_access;
    int m_fd = -1;
    FILE* m_stream = nullptr;
    bool m_failed = false;
    bool m_committed = false;
    bool m_quiet = false;
    int m_errno = 0;
    FileStamp m_written;
};

// Saves a copy of the regular file `from` as `to` through a SafeSave (a
// pipe or a device as the source is refused at once). False on failure,
// with `error` (when given) the cause: the C library's error number,
// kNotRegularFile or one of the link refusals; the caller logs it.
bool SaveCopyOf(const std::string& from, const std::string& to, int* error = nullptr);
