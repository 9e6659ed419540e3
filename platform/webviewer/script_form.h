// The script form of a published file: "<file>.js", a script that hands the
// file's bytes, as a data: URL, to the browser runtime's
// QuorvaneViewer.provide. A page opened from the disk (file://) may not read
// its own files by script in a browser as it comes (fetch and XMLHttpRequest
// of a local file are refused), and a picture loaded from a file taints the
// canvas it is drawn into, so WebGL refuses it as a texture; a script loads
// from the disk in every browser, and a data: URL is the page's own. The tour
// publisher and the web page dialog write one beside each file the runtime
// reads or draws into the view (QuorvaneViewer.js reads them only when its
// page was opened from the disk; served pages read the files themselves).
// The form ends with the record of the file it copies, its name, size and
// modification time: QuorvaneViewer.provide("data:...", {"file": "pano.jpg",
// "size": 3256667, "modified": "2026-12-14T10:32:40Z"}); forms written
// before the record existed hand over the data alone and still load.
#pragma once

#include <string>

namespace webviewer {

// "<file>.js".
std::string ScriptFormPath(const std::string& file);

// The MIME type a file's data: URL names, by its extension: "image/jpeg"
// for ".jpg" and ".jpeg", "image/png", "image/gif", "image/bmp", else
// "application/octet-stream" (the runtime reads text files as UTF-8
// whatever the type says).
const char* DataUrlType(const std::string& file);

// Writes the script form of `file` (a POSIX path) beside it, through the
// safe save. False, with an ERROR line, when the file cannot be read or the
// script not written; `error` then receives the cause (the C library's
// error number, or kNotRegularFile of core/regular_file.h), for
// RegularFileErrorText.
bool WriteScriptForm(const std::string& file, int* error = nullptr);

}  // namespace webviewer
