// A small HTTP server of our own over libmicrohttpd: it serves the files of
// one folder, read-only, to this machine only (127.0.0.1, a port the system
// chooses). Browsers refuse WebGL textures from pages opened as files, so
// the tour maker's Preview and the web page dialog's Preview serve what they
// wrote through it and open its address; each stops its server when it
// closes.
#pragma once

#include <memory>
#include <optional>
#include <string>

class FolderServer {
public:
    FolderServer();
    ~FolderServer();  // stops the server
    FolderServer(const FolderServer&) = delete;
    FolderServer& operator=(const FolderServer&) = delete;

    // Serves `folder` (stopping a server already running). False, with an
    // ERROR line, when the folder does not exist or no port could be had.
    bool Start(const std::string& folder);
    // Stops answering and closes the port; harmless when not running.
    void Stop();
    bool IsRunning() const;
    int Port() const;
    // The folder served, as its canonical path (empty when not running).
    const std::string& Folder() const;
    // "http://127.0.0.1:<port>/" followed by `relativePath` with its bytes
    // outside the unreserved set and "/" percent-encoded.
    std::string Url(const std::string& relativePath) const;

    // The file a request path (already percent-decoded, beginning with "/")
    // names inside the canonical folder `root`, or nothing when the request
    // is refused: a path not beginning with one "/", a "\\" or NUL, a "." or
    // ".." segment. Symbolic links are checked when the file is opened.
    static std::optional<std::string> MapRequestPath(const std::string& root, const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
