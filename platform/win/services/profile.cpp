/*
 * Keeps named sections of name=value entries in an INI file under the user's config folder, shared
 * through one process-wide Profile. Reads reload the file only when its FileStamp changes. Every
 * change goes through ModifyLocked: the instance mutex, then a flock on the file's folder, a fresh
 * read, the change, and an atomic save unless nothing changed. Section and entry names compare
 * without regard to case, values with edge blanks, a leading quote or control bytes are stored
 * quoted with backslash escapes, and a file that could not be read is never written over.
 */
#include "platform/win/services/profile.h"

#include "core/app_data.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "core/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace win {

namespace {

// strcasecmp equality, so "[Main]" and "[MAIN]" name one section.
bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The profile is a small text file; anything larger is not one.
constexpr size_t kMaxProfileBytes = 16 * 1024 * 1024;

// Holds the folder of the profile locked against the other copies of the
// program while one of them reads, changes and writes the file. Without a
// lock (a file system that has none) the write goes on unlocked.
class FolderLock {
public:
    // Blocks until other copies release the folder; flock is retried when a signal interrupts the
    // wait (EINTR).
    explicit FolderLock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0) return;
        int result;
        do {
            result = ::flock(m_fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) Logger::log("ERROR Profile: cannot lock %s: %s", 1, folder.c_str(), std::strerror(errno));
    }
    ~FolderLock()
    {
        if (m_fd >= 0) ::close(m_fd);  // which ends the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // Negative when the folder could not be opened, in which case nothing is locked or closed.
    int m_fd;
};

// Strips spaces, tabs and CR at both ends; "  a=1\r" gives "a=1", an all-blank line gives "".
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

// Returns the value unchanged unless Trim on load would alter it or it starts with a quote that
// UnquoteIniValue would strip; " x" becomes "\" x\"", "a\tb" becomes "\"a\\tb\"". Bytes of 128 and
// above count as plain.
std::string QuoteIniValue(const std::string& value)
{
    bool plain = value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                                   value.back() != '\t' && value.front() != '"');
    for (char c : value) plain = plain && static_cast<unsigned char>(c) >= 32;
    if (plain) return value;
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 32) {
                char hex[8];
                // Remaining control bytes become \xHH, so byte 1 is written as \x01.
                snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string UnquoteIniValue(const std::string& text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        // A backslash right before the closing quote stays as it is.
        if (c != '\\' || i + 2 >= text.size()) {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
            if (i + 2 < text.size()) {
                out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            break;
        default: out += e; break;
        }
    }
    return out;
}

// Never deleted, so calls made while the process exits still find it.
Profile& Profile::Get()
{
    static Profile* profile = new Profile();  // lives for the process
    return *profile;
}

// Tried in order: a non-empty $XDG_CONFIG_HOME, then home + "/.config" (home "/home/u" gives
// "/home/u/.config"), then the private per-run folder; empty when none exists, which makes loading
// yield nothing and writing fail.
std::string Profile::ConfigHome()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
    const std::string home = UserHomeFolder();
    if (!home.empty()) return home + "/.config";
    // No home: settings for this run only, in a folder nobody else can enter.
    const std::string own = HomelessFolder();
    return own.empty() ? std::string() : own + "/config";
}

// Drops the cached sections and marks them unloaded, so the next call reads the file the new key
// and name point to; an empty name becomes "Program".
void Profile::Configure(const std::string& registryKey, const std::string& profileName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_key = registryKey;
    m_name = profileName.empty() ? "Program" : profileName;
    m_loaded = false;
    m_sections.clear();
}

// Key "A/B" with name "Program" gives "<config>/A/B/Program.ini"; an empty key puts the file
// directly in the config folder.
std::string Profile::Path() const
{
    const std::string folder = m_key.empty() ? ConfigHome() : ConfigHome() + "/" + m_key;
    return folder + "/" + m_name + ".ini";
}

// Back to no key and the name "Program", with the cache dropped.
void Profile::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_key.clear();
    m_name = "Program";
    m_loaded = false;
    m_sections.clear();
}

// Caller holds m_lock. A cached profile whose file stamp is unchanged is kept as it is.
void Profile::LoadLocked()
{
    const std::string path = ConfigHome().empty() ? std::string() : Path();
    const FileStamp now = FileStamp::Of(path);
    if (m_loaded && now == m_stamp) return;
    m_loaded = true;
    m_stamp = now;
    // Cleared on each reload so a file that has become readable can be written again.
    m_unreadable = false;
    m_sections.clear();
    // When the stamp is not known the profile stays empty.
    if (!now.known) return;
    TextFileLimits limits;
    limits.maxBytes = kMaxProfileBytes;
    limits.maxLine = kMaxProfileBytes;
    std::vector<std::string> lines;
    const TextFileStatus status = ReadTextFile(path, limits, lines);
    if (status != TextFileStatus::Ok) {
        // Never written over: what it holds is not known.
        Logger::log("ERROR Profile::Load %s %s", 1, path.c_str(), TextFileStatusText(status));
        m_unreadable = true;
        return;
    }
    Section* current = nullptr;
    for (const std::string& line : lines) {
        // The trailing newline is cut before trimming; blank lines and lines starting with ';' or
        // '#' are skipped.
        const std::string t = Trim(!line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        // A repeated header, in any case, continues the first section of that name.
        if (t.front() == '[' && t.back() == ']') {
            const std::string name = t.substr(1, t.size() - 2);
            current = FindSection(name);
            if (!current) {
                m_sections.push_back(Section{name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        const size_t eq = t.find('=');
        // Lines before the first header or without '=' are dropped. The split is at the first '=',
        // so "a=b=c" gives name "a", value "b=c".
        if (!current || eq == std::string::npos) continue;
        current->entries.push_back(Entry{Trim(t.substr(0, eq)), UnquoteIniValue(Trim(t.substr(eq + 1)))});
    }
}

// False with no config folder or an unreadable file; true without writing when change reports no
// change. The folder is created before locking because the lock opens it, and the file is read
// again under the lock so changes made by other copies are kept.
bool Profile::ModifyLocked(const std::function<bool()>& change)
{
    if (ConfigHome().empty()) return false;
    const std::string path = Path();
    const std::string folder = fs::path(path).parent_path().string();
    std::error_code ec;
    // Errors are ignored here; they surface as a failed lock or save.
    fs::create_directories(folder, ec);
    FolderLock lock(folder);
    LoadLocked();
    if (m_unreadable) return false;
    if (!change()) return true;  // nothing to write
    return SaveLocked();
}

// Rebuilds the whole file from the cached sections in their order, each followed by a blank line;
// lines skipped on load, such as comments, are not written back.
bool Profile::SaveLocked()
{
    const std::string path = Path();
    std::string text;
    for (const Section& s : m_sections) {
        text += '[' + s.name + "]\n";
        for (const Entry& e : s.entries) text += e.name + '=' + QuoteIniValue(e.value) + '\n';
        text += '\n';
    }
    // A reader sees the old file or the new one, never half of one; the
    // temporary file beside it has a name nobody can plant beforehand.
    SafeSave save(path);
    if (!save.Begin() || !save.Write(text.data(), text.size()) || !save.Commit()) {
        Logger::log("ERROR Profile::Save cannot write %s", 1, path.c_str());
        m_loaded = false;  // what is on disk is read again next time
        return false;
    }
    // The new stamp matches the file just written, so the next LoadLocked does not read it again.
    m_stamp = save.Written();
    return true;
}

// First section whose name matches ignoring case, or null.
Profile::Section* Profile::FindSection(const std::string& name)
{
    for (Section& s : m_sections) {
        if (SameName(s.name, name)) return &s;
    }
    return nullptr;
}

// Nullopt when the section or entry is missing; among duplicate entries the first wins.
std::optional<std::string> Profile::ReadString(const std::string& section, const std::string& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LoadLocked();
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    for (const Entry& e : s->entries) {
        if (SameName(e.name, entry)) return e.value;
    }
    return std::nullopt;
}

// A nullopt value deletes the entry; deleting from a missing section or a missing entry writes
// nothing. A new section or entry is appended at the end, and an update keeps the entry's stored
// spelling of its name.
bool Profile::WriteString(const std::string& section, const std::string& entry,
                          const std::optional<std::string>& value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ModifyLocked([&] {
        Section* s = FindSection(section);
        if (!s) {
            if (!value) return false;
            m_sections.push_back(Section{section, {}});
            s = &m_sections.back();
        }
        auto it = std::find_if(s->entries.begin(), s->entries.end(),
                               [&](const Entry& e) { return SameName(e.name, entry); });
        if (!value) {
            if (it == s->entries.end()) return false;
            s->entries.erase(it);
        } else if (it == s->entries.end()) {
            s->entries.push_back(Entry{entry, *value});
        } else {
            it->value = *value;
        }
        return true;
    });
}

// Removes the first matching section; a missing one writes nothing and still returns true.
bool Profile::RemoveSection(const std::string& section)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ModifyLocked([&] {
        auto it = std::find_if(m_sections.begin(), m_sections.end(),
                               [&](const Section& s) { return SameName(s.name, section); });
        if (it == m_sections.end()) return false;
        m_sections.erase(it);
        return true;
    });
}

// change edits a copy of the entries. A missing section that stays empty is not created; an
// existing one is replaced even when emptied, keeping its header.
bool Profile::UpdateSection(const std::string& section, const std::function<void(std::vector<Entry>&)>& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ModifyLocked([&] {
        Section* s = FindSection(section);
        std::vector<Entry> entries = s ? s->entries : std::vector<Entry>();
        change(entries);
        if (!s) {
            if (entries.empty()) return false;
            m_sections.push_back(Section{section, {}});
            s = &m_sections.back();
        }
        s->entries = std::move(entries);
        return true;
    });
}

// Entry names in file order, duplicates included; empty when the section is missing.
std::vector<std::string> Profile::Entries(const std::string& section)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LoadLocked();
    std::vector<std::string> names;
    if (const Section* s = FindSection(section)) {
        for (const Entry& e : s->entries) names.push_back(e.name);
    }
    return names;
}

}  // namespace win
