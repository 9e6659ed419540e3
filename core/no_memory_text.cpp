/*
 * Formats the out-of-memory message in two passes: snprintf first measures the text, then writes
 * it into a string of that size.
 */
#include "core/no_memory_text.h"

#include <cstdio>

std::string NoMemoryText(const std::string& what, int64_t width, int64_t height, int channels)
{
    // Each channel counts as one byte: 9464 x 1345 x 3 is 38187240 bytes, shown as 36.4 MB.
    const double megabytes = static_cast<double>(width) * static_cast<double>(height) * channels / (1024.0 * 1024.0);
    // The text is as long as `what`: a window's name is a path of any length.
    const char* format = "There is not enough memory for %s (%lld x %lld pixels, %.1f MB).";
    const int length = std::snprintf(nullptr, 0, format, what.c_str(), static_cast<long long>(width),
                                     static_cast<long long>(height), megabytes);
    if (length <= 0) return {};
    // One byte more for snprintf's closing zero, which the resize below drops again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, what.c_str(), static_cast<long long>(width),
                  static_cast<long long>(height), megabytes);
    text.resize(static_cast<size_t>(length));
    return text;
}
