/*
 * Emulates mciSendString and PlaySoundA with one process-wide Interface behind a mutex. The
 * Interface holds the aliases by lower-case name, the command log and a separate Player for
 * PlaySoundA. A command is split into words and dispatched by verb in Send, and each alias is a
 * Device pairing its AliasState with a Player. A Player runs ffplay as a child, or nothing when
 * silent. An alias's playing flag is refreshed only when GetAlias polls its child.
 */
#include "platform/mci/mci.h"

#include "platform/utilkit/child_process.h"
#include "core/logger.h"
#include "platform/utilkit/native_path.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// One sounding file: a child ffplay, or nothing when silent.
class Player {
public:
    Player() = default;
    ~Player() { Stop(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Stops first, so a player runs one child at most. m_sounding is set even when silent, when
    // ffplay is not found or when it fails to start; with no child it then stays true until Stop.
    void Start(const std::string& file, bool silent)
    {
        Stop();
        m_sounding = true;
        if (silent) return;
        const std::string player = utilkit::FindProgramOnPath("ffplay");
        if (player.empty()) return;
        // An argument vector, never a shell: the file name is taken as it is.
        m_process = utilkit::StartChildProcess(
            player, {player, "-nodisp", "-autoexit", "-loglevel", "quiet", utilkit::WindowsToPosixPath(file)}, nullptr);
        if (!m_process) Logger::log("ERROR mciSendString: cannot start %s", 1, player.c_str());
    }

    void Stop()
    {
        m_sounding = false;
        if (!m_process) return;
        utilkit::TerminateChild(m_process, 0);
        utilkit::CloseChildHandle(m_process);
        m_process = nullptr;
    }

    // A silent play sounds until stopped; ffplay until it ends by itself.
    bool Sounding()
    {
        if (m_sounding && m_process) {
            DWORD code = 0;
            // The child counts as ended only when its exit code can be read and is not
            // STILL_ACTIVE; if the code cannot be read, the player still sounds.
            if (utilkit::ChildExitCode(m_process, &code) && code != STILL_ACTIVE) {
                utilkit::CloseChildHandle(m_process);
                m_process = nullptr;
                m_sounding = false;
            }
        }
        return m_sounding;
    }

private:
    HANDLE m_process = nullptr;
    bool m_sounding = false;
};

// Held through unique_ptr because Player cannot be copied; erasing an alias destroys its Player,
// whose destructor stops the child.
struct Device {
    mci::AliasState state;
    Player player;
};

struct Interface {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Device>> aliases;  // by lower-case alias
    std::vector<std::string> log;
    Player playSound;
    std::optional<bool> silent;  // unset: decided by the display
};

Interface& State()
{
    static Interface state;
    return state;
}

// An explicit SetSilent wins; otherwise silent unless DISPLAY or WAYLAND_DISPLAY is set and
// non-empty, so DISPLAY="" counts as unset.
bool Silent(const Interface& s)
{
    if (s.silent) return *s.silent;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Words separated by blanks; "..." is one word without its quotes.
std::vector<std::string> Words(const char* command)
{
    std::vector<std::string> words;
    for (const char* p = command; *p;) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        std::string word;
        // An unclosed quote runs to the end of the command: `play "a b` gives the words play and a
        // b. Empty quotes give an empty word.
        if (*p == '"') {
            const char* end = std::strchr(p + 1, '"');
            if (!end) end = p + std::strlen(p);
            word.assign(p + 1, end);
            p = *end ? end + 1 : end;
        } else {
            while (*p && !std::isspace(static_cast<unsigned char>(*p))) word += *p++;
        }
        words.push_back(word);
    }
    return words;
}

MCIERROR Open(Interface& s, const std::vector<std::string>& w)
{
    // open <file> type <type> alias <alias>
    std::string file, type, alias;
    if (w.size() < 2) return MCIERR_MISSING_PARAMETER;
    file = w[1];
    // The words after the file are read as key and value pairs; a key left without a value answers
    // MCIERR_MISSING_PARAMETER. Keys and values are lower-cased, but the file keeps its case.
    for (size_t i = 2; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return MCIERR_MISSING_PARAMETER;
        const std::string key = Lower(w[i]);
        if (key == "type") type = Lower(w[i + 1]);
        else if (key == "alias") alias = Lower(w[i + 1]);
        else return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    if (type.empty() || alias.empty()) return MCIERR_MISSING_PARAMETER;
    if (type != "waveaudio" && type != "mpegvideo" && type != "sequencer") return MCIERR_INVALID_DEVICE_NAME;
    if (s.aliases.count(alias)) return MCIERR_DUPLICATE_ALIAS;
    std::error_code ec;
    // Checked on the POSIX form of the path; an error from the check counts as file not found. No
    // alias is added unless every check before has passed.
    if (!std::filesystem::is_regular_file(utilkit::WindowsToPosixPath(file), ec)) return MCIERR_FILE_NOT_FOUND;
    auto device = std::make_unique<Device>();
    device->state.file = file;
    device->state.type = type;
    s.aliases[alias] = std::move(device);
    return 0;
}

MCIERROR Send(Interface& s, const std::vector<std::string>& w)
{
    if (w.empty()) return MCIERR_UNRECOGNIZED_COMMAND;
    const std::string verb = Lower(w[0]);
    // Open checks its own words, so it comes before the two-word minimum the other verbs need.
    if (verb == "open") return Open(s, w);
    if (w.size() < 2) return MCIERR_MISSING_PARAMETER;
    const std::string alias = Lower(w[1]);
    if (verb == "close" && alias == "all") {
        s.aliases.clear();  // each player stops as it goes
        return 0;
    }
    const auto found = s.aliases.find(alias);
    // Checked before the lookup, so an unknown verb on an unknown alias answers
    // MCIERR_UNRECOGNIZED_COMMAND.
    if (verb != "close" && verb != "play" && verb != "stop" && verb != "set") return MCIERR_UNRECOGNIZED_COMMAND;
    if (found == s.aliases.end()) return MCIERR_INVALID_DEVICE_NAME;
    Device& device = *found->second;
    if (verb == "close") {
        s.aliases.erase(found);
        return 0;
    }
    if (verb == "stop") {
        device.player.Stop();
        device.state.playing = false;
        return 0;
    }
    if (verb == "set") {
        if (w.size() == 5 && Lower(w[2]) == "time" && Lower(w[3]) == "format" && Lower(w[4]) == "milliseconds") {
            device.state.milliseconds = true;
            return 0;
        }
        return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    // play [from <position>]
    if (w.size() != 2 && !(w.size() == 4 && Lower(w[2]) == "from")) return MCIERR_UNRECOGNIZED_KEYWORD;
    // Refused before starting, so the sequencer's playing flag stays as it was.
    if (device.state.type == "sequencer") return MCIERR_NO_PLAYER;  // no MIDI synthesiser here
    // Only the file is passed on: the position after "from" is checked for presence and not read.
    device.player.Start(device.state.file, Silent(s));
    device.state.playing = true;
    return 0;
}

}  // namespace

MCIERROR mciSendString(const char* command, char* returnString, UINT returnLength, HWND)
{
    // The answer text is emptied before anything else, even when the command is null.
    if (returnString && returnLength > 0) returnString[0] = '\0';
    if (!command) return MCIERR_UNRECOGNIZED_COMMAND;
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Logged before parsing, so failing commands are recorded too; the lock held over the whole
    // send keeps the log in the order of the calls.
    s.log.push_back(command);
    return Send(s, Words(command));
}

BOOL PlaySoundA(const char* sound, HMODULE, DWORD flags)
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null sound stops the PlaySoundA player whatever the flags; only with SND_PURGE is it
    // logged.
    if (!sound) {
        if (flags & SND_PURGE) s.log.emplace_back(std::string_view("PlaySoundA purge"));
        s.playSound.Stop();
        return TRUE;
    }
    std::error_code ec;
    // Without SND_FILENAME, or with no such file, the call answers FALSE and neither logs nor
    // stops the sound already playing.
    if (!(flags & SND_FILENAME) || !std::filesystem::is_regular_file(utilkit::WindowsToPosixPath(sound), ec))
        return FALSE;
    s.log.push_back(std::string("PlaySoundA ") + sound);
    s.playSound.Start(sound, Silent(s));
    return TRUE;
}

namespace mci {

std::optional<AliasState> GetAlias(const std::string& alias)
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.aliases.find(Lower(alias));
    if (found == s.aliases.end()) return std::nullopt;
    Device& device = *found->second;
    // The only place an alias's playing flag is refreshed, by polling its child; the caller gets a
    // copy.
    if (device.state.playing && !device.player.Sounding()) device.state.playing = false;
    return device.state;
}

std::vector<std::string> CommandLog()
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.log;
}

void ClearCommandLog()
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

bool SetSilent(bool silent)
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The previous value is the one in effect, so it comes from the display when SetSilent was
    // never called.
    const bool previous = Silent(s);
    s.silent = silent;
    return previous;
}

bool PlaySoundActive()
{
    Interface& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.playSound.Sounding();
}

}  // namespace mci
