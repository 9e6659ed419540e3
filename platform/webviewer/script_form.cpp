#include "platform/webviewer/script_form.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace webviewer {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of `size` bytes appended to `out`; `size` is a multiple of 3
// except for the last piece of a file.
void AppendBase64(const unsigned char* data, size_t size, std::string& out)
{
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == size) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == size) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
}

// Reads until `size` bytes arrived or the file ended; the count read, or
// -1 with errno set.
ssize_t ReadFully(int fd, unsigned char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// `text` as a JavaScript string literal (JSON's form): quotes, backslashes
// and control characters escaped, other bytes (UTF-8) as they are.
std::string ScriptString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The record of the copied file the script form ends with: its name (the
// part after the last "/"), its size in bytes and its modification time in
// UTC, as the file was when it was read.
std::string SourceRecord(const std::string& file, const struct stat& info)
{
    char modified[32] = "";
    struct tm utc {};
    if (gmtime_r(&info.st_mtime, &utc)) std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const size_t slash = file.rfind('/');
    return "{\"file\": " + ScriptString(slash == std::string::npos ? file : file.substr(slash + 1)) +
           ", \"size\": " + std::to_string(static_cast<long long>(info.st_size)) +
           ", \"modified\": " + ScriptString(modified) + "}";
}

bool Fail(const std::string& file, int cause, int* error)
{
    if (error) *error = cause;
    Logger::log("ERROR WriteScriptForm: %s: %s", 1, file.c_str(), RegularFileErrorText(cause).c_str());
    return false;
}

}  // namespace

std::string ScriptFormPath(const std::string& file) { return file + ".js"; }

const char* DataUrlType(const std::string& file)
{
    const size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "png") return "image/png";
    if (extension == "gif") return "image/gif";
    if (extension == "bmp") return "image/bmp";
    return "application/octet-stream";
}

bool WriteScriptForm(const std::string& file, int* error)
{
    if (error) *error = 0;
    int cause = 0;
    const int fd = OpenRegularFile(file.c_str(), &cause);
    if (fd < 0) return Fail(file, cause, error);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int statError = errno;
        ::close(fd);
        return Fail(file, statError, error);
    }
    SafeSave save(ScriptFormPath(file));
    if (!save.Begin()) {
        ::close(fd);
        return Fail(save.Target(), save.Error() ? save.Error() : EIO, error);
    }
    std::fputs("QuorvaneViewer.provide(\"data:", save.Stream());
    std::fputs(DataUrlType(file), save.Stream());
    std::fputs(";base64,", save.Stream());
    // Pieces of a multiple of 3 bytes encode without padding between them.
    std::vector<unsigned char> buffer(3 * 65536);
    std::string encoded;
    for (;;) {
        const ssize_t n = ReadFully(fd, buffer.data(), buffer.size());
        if (n < 0) {
            const int readError = errno;
            ::close(fd);
            return Fail(file, readError, error);
        }
        encoded.clear();
        AppendBase64(buffer.data(), static_cast<size_t>(n), encoded);
        if (!save.Write(encoded.data(), encoded.size())) break;
        if (static_cast<size_t>(n) < buffer.size()) break;
    }
    ::close(fd);
    std::fputs(("\", " + SourceRecord(file, info) + ");\n").c_str(), save.Stream());
    if (!save.Commit()) return Fail(save.Target(), save.Error() ? save.Error() : EIO, error);
    return true;
}

}  // namespace webviewer
