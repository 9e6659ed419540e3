// The log lines a test's call wrote, caught between two calls: CaptureLog
// before the call, CapturedLog after it (each line followed by a line
// break). Diagnostics go to the log, never to the standard output, so this
// is how a test reads them. One capture at a time, like the log's own sink.
#pragma once

#include "core/logger.h"

#include <memory>
#include <string>

namespace testkit {

inline std::unique_ptr<LogCapture>& LogLinesCapture()
{
    static std::unique_ptr<LogCapture> capture;
    return capture;
}

inline void CaptureLog()
{
    LogLinesCapture().reset();  // the sink of a capture left open goes first
    LogLinesCapture() = std::make_unique<LogCapture>();
}

inline std::string CapturedLog()
{
    std::unique_ptr<LogCapture>& capture = LogLinesCapture();
    std::string text = capture ? capture->text() : std::string();
    capture.reset();
    return text;
}

}  // namespace testkit
