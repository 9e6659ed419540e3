/*
 * Reads a whole small text file through one descriptor and returns its lines. ReadTextFile opens
 * the path, CheckKind judges the opened file, ReadAll reads it under the byte limit and SplitLines
 * cuts it at line feeds under the line limit. Each step runs only while the status is still Ok,
 * and the Descriptor guard closes the file on every return.
 */
#include "core/text_file.h"

#include "core/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor however the reading ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        // A negative descriptor counts as none, so a failed open needs no close.
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Uses fstat on the opened descriptor rather than the path, so the file checked is the one read.
// The order decides which refusal a caller sees: a folder is NotRegular before its owner or size
// is looked at.
TextFileStatus CheckKind(int fd, const TextFileLimits& limits)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0) return TextFileStatus::ReadFailed;
    if (!S_ISREG(info.st_mode)) return TextFileStatus::NotRegular;
    if (limits.ownedOnly && info.st_uid != ::geteuid()) return TextFileStatus::NotOwned;
    if (static_cast<unsigned long long>(info.st_size) > limits.maxBytes) return TextFileStatus::TooLarge;
    return TextFileStatus::Ok;
}

// Reads at most maxBytes + 1 bytes, so that a file that grew since it was
// looked at is still caught.
TextFileStatus ReadAll(int fd, size_t maxBytes, std::string& text)
{
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read cut short by a signal is retried, not reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TextFileStatus::ReadFailed;
        if (n == 0) return TextFileStatus::Ok;
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > maxBytes) return TextFileStatus::TooLarge;
    }
}

// Example: "ab\ncd" gives "ab\n" and "cd". Text that ends in a feed gets no empty last line.
TextFileStatus SplitLines(const std::string& text, size_t maxLine, std::vector<std::string>& lines)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        // The length leaves out the line feed but counts a carriage return. With maxLine 40, forty
        // x's and a feed pass, and "ab\r\n" measures 3.
        if (end - start > maxLine) return TextFileStatus::LineTooLong;
        const size_t next = feed == std::string::npos ? text.size() : feed + 1;
        lines.emplace_back(text, start, next - start);
        start = next;
    }
    return TextFileStatus::Ok;
}

}  // namespace

TextFileStatus ReadTextFile(const std::string& path, const TextFileLimits& limits, std::vector<std::string>& lines)
{
    lines.clear();
    // A pipe is refused without waiting for a writer.
    int error = 0;
    const Descriptor file(OpenRegularFile(path.c_str(), &error, limits.ownedOnly));
    if (file.get() < 0) return error == kNotRegularFile ? TextFileStatus::NotRegular : TextFileStatus::CannotOpen;
    TextFileStatus status = CheckKind(file.get(), limits);
    std::string text;
    if (status == TextFileStatus::Ok) status = ReadAll(file.get(), limits.maxBytes, text);
    if (status == TextFileStatus::Ok) status = SplitLines(text, limits.maxLine, lines);
    // SplitLines may have pushed lines before it met a long one. They are dropped so that a
    // refusal leaves lines empty.
    if (status != TextFileStatus::Ok) lines.clear();
    return status;
}

const char* TextFileStatusText(TextFileStatus status)
{
    switch (status) {
    case TextFileStatus::Ok: return "was read";
    case TextFileStatus::CannotOpen: return "cannot be opened";
    case TextFileStatus::NotRegular: return "is not a regular file";
    case TextFileStatus::NotOwned: return "belongs to another user";
    case TextFileStatus::TooLarge: return "is larger than such a file can be";
    case TextFileStatus::LineTooLong: return "holds a line longer than such a file has";
    case TextFileStatus::ReadFailed: return "cannot be read";
    }
    // Reached only for a value outside the listed statuses.
    return "cannot be read";
}
