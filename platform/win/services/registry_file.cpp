/*
 * A small registry kept as a text file. Each call except Path takes one mutex, reads the whole
 * file through Load, works on the entries in memory, and for a change writes all of them back
 * through Save. Load and Save share the line format of Escape and Unescape, and Path decides where
 * the file lives. The mutex orders calls within this program only.
 */
#include "platform/win/services/registry_file.h"

#include "core/app_data.h"
#include "core/logger.h"
#include "core/safe_save.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace win {

namespace {

// Held across each read and write-back so that two threads of this program do not lose each
// other's changes. Being a std::mutex, it does not hold off another process.
std::mutex g_registryLock;

// One entry per line: key, name and value separated by tabs; a tab, a line
// break or a backslash inside a field is escaped with a backslash.
std::string Escape(const std::string& field)
{
    std::string out;
    for (char c : field) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// A backslash takes the next character: "t" gives a tab, "n" a line break, and anything else
// stands for itself, so two backslashes give one. A lone backslash at the end is kept as it is.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A missing or unreadable file gives no entries. A line with fewer than two tabs is skipped. Only
// the first two tabs split, so for "K\tN\tV" a is 1 and b is 3.
std::vector<RegistryEntry> Load()
{
    std::vector<RegistryEntry> entries;
    std::ifstream in(RegistryFile::Path());
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        entries.push_back({Unescape(line.substr(0, a)), Unescape(line.substr(a + 1, b - a - 1)),
                           Unescape(line.substr(b + 1))});
    }
    return entries;
}

bool Save(const std::vector<RegistryEntry>& entries)
{
    const std::filesystem::path path(RegistryFile::Path());
    std::error_code error;
    // A failure here is ignored and only shows up later, when SafeSave cannot write.
    std::filesystem::create_directories(path.parent_path(), error);
    std::string text;
    for (const RegistryEntry& e : entries) text += Escape(e.key) + '\t' + Escape(e.name) + '\t' + Escape(e.value) + '\n';
    // Whole or not at all, through a temporary file of a name nobody can
    // plant beforehand.
    SafeSave save(path.string());
    if (!save.Begin() || !save.Write(text.data(), text.size()) || !save.Commit()) {
        Logger::log("ERROR RegistryFile::Save cannot write %s", 1, path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Returns empty when no folder can be found at all.
std::string RegistryFile::Path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && *config) {
        folder = config;
    } else if (const std::string home = UserHomeFolder(); !home.empty()) {
        folder = home + "/.config";
    } else {
        // No home: for this run only, in a folder nobody else can enter.
        const std::string own = HomelessFolder();
        if (own.empty()) return {};
        folder = own + "/config";
    }
    return folder + "/fendrake/registry";
}

bool RegistryFile::SetValue(const std::string& key, const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    std::vector<RegistryEntry> entries = Load();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const RegistryEntry& e) { return e.key == key && e.name == name; });
    if (it != entries.end()) it->value = value;
    else entries.push_back({key, name, value});
    // Sorting after each change keeps the file in key then name order, byte-wise and
    // case-sensitive. Entries returns matches in file order, so it relies on this.
    std::sort(entries.begin(), entries.end(), [](const RegistryEntry& a, const RegistryEntry& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    return Save(entries);
}

bool RegistryFile::GetValue(const std::string& key, const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const RegistryEntry& e : Load()) {
        if (e.key == key && e.name == name) {
            value = e.value;
            return true;
        }
    }
    return false;
}

std::vector<RegistryEntry> RegistryFile::Entries(const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    std::vector<RegistryEntry> out;
    for (const RegistryEntry& e : Load())
        if (e.key.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}

bool RegistryFile::RemoveKey(const std::string& key)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    std::vector<RegistryEntry> entries = Load();
    // The trailing backslash makes key "A\\B" also remove "A\\B\\C" but not "A\\BC". The file is
    // rewritten even when nothing matched.
    const std::string below = key + "\\";
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const RegistryEntry& e) {
                                     return e.key == key || e.key.compare(0, below.size(), below) == 0;
                                 }),
                  entries.end());
    return Save(entries);
}

}  // namespace win
