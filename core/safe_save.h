// Saves a file without putting the one it replaces at risk: the new content
// goes to a temporary file beside the target, which is flushed to disk and
// renamed over the target only when every byte of it was written. A save
// that fails part-way (a full disk, an encoder error, the program killed)
// leaves the earlier file byte for byte as it was and removes the temporary
// file. Every writer of a user's file (images, movies, projects, settings,
// camera information, tour configuration, albums, the saver's hand-over
// file) saves through it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class SafeSave {
public:
    enum class Access {
        // A user's file: a new file gets the usual permissions (the umask
        // applies), a replaced one keeps its own, and a symbolic link named
        // as the target keeps pointing to the file that is replaced. A
        // target that exists but is no regular file (a device, a pipe) has
        // no content to lose and is written directly.
        Shared,
        // A file in a folder others can write to (the shared temporary
        // folder): readable and writable by the owner only, never written
        // through a symbolic link, and never anything but a regular file.
        OwnerOnly,
    };

    explicit SafeSave(std::string target, Access access = Access::Shared);
    // A save that was begun and not committed is abandoned.
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // Makes the temporary file and its stream. False (one ERROR line) when
    // it cannot be made; nothing was changed then.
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

    const std::string& Target() const { return m_target; }
    // Why the save failed: the C library's error number of the step that
    // failed (ENOSPC for a full disk), kNotRegularFile (core/regular_file.h)
    // for a target in a shared folder that is no regular file, 0 when none
    // failed or none was given. For the user's message: RegularFileErrorText.
    int Error() const { return m_errno; }
    // The same for the save last made on this thread, for callers that see
    // only a writer's status code (the image writers' 103, "not written").
    static int LastError();

    // Test seam: the n-th write to any file saved from now on (counted from
    // 1, over every SafeSave of the process) fails as on a full disk; 0
    // turns it off.
    static void FailNthWrite(int n);

private:
    struct StreamIo;  // the stream's write and seek calls, over the file
    bool ResolveTarget();
    bool OpenTemporary();
    bool OpenStream();
    bool WriteAll(const char* data, size_t size);
    bool Fail(const char* step);
    void Discard();

    std::string m_target;    // as given
    std::string m_final;     // the file that is replaced (a link's target resolved)
    std::string m_temporary; // empty when writing the target directly
    Access m_access;
    int m_fd = -1;
    FILE* m_stream = nullptr;
    bool m_failed = false;
    bool m_committed = false;
    int m_errno = 0;
};
