// A small HTTP server of our own over libmicrohttpd: it serves the files of
// one folder that a page uses, read-only, to this machine only (127.0.0.1,
// a port the system chooses). The tour maker's Preview and the web page
// dialog's Preview serve what they wrote through it and open its address,
// so the pages are seen as on a web server (and a browser of a sandboxed
// package, which may not read the program's temporary folder, shows them);
// each stops its server when it closes.
//
// Anything on the machine can connect, and a web page elsewhere can make
// the browser ask (with another host name that resolves to 127.0.0.1), so
// the server answers only requests addressed to 127.0.0.1:port or
// localhost:port, only for the files it was given, only regular files
// (opened without waiting and without following symbolic links), with a
// bounded number of connections that each end after a while without
// traffic. A request must arrive whole within a few seconds, and when
// every place is taken a new connection takes the place of the one that
// has waited longest for its request: clients that trickle their requests
// cannot keep a real one out. Nothing a client does can keep Stop waiting.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the server allows its clients.
struct FolderServerLimits {
    unsigned connections = 64;  // at once; see above for who gives way
    unsigned idleSeconds = 15;  // a connection without traffic ends then
    // A connection whose request has not arrived whole this long after it
    // was made, or after its previous answer, is closed.
    unsigned requestSeconds = 5;
};

class FolderServer {
public:
    using Limits = FolderServerLimits;

    FolderServer();
    ~FolderServer();  // stops the server
    FolderServer(const FolderServer&) = delete;
    FolderServer& operator=(const FolderServer&) = delete;

    // Serves `files` of `folder` (stopping a server already running): each
    // a path relative to the folder with "/" between its parts
    // ("page.htm", "data_tour/x.jpg"), or a folder's path ending in "/"
    // for every file below it ("data_tour/"). Nothing else of the folder is
    // served. False, with an ERROR line, when the folder does not exist or
    // no port could be had.
    bool Start(const std::string& folder, std::vector<std::string> files, Limits limits = {});
    // Stops answering and closes the port; harmless when not running.
    void Stop();
    bool IsRunning() const;
    int Port() const;
    // The folder served, as its canonical path (empty when not running).
    const std::string& Folder() const;
    // The files served, as given to Start.
    const std::vector<std::string>& Files() const;
    // Connections held at this moment (0 when not running); one being
    // closed for another no longer counts.
    unsigned Connections() const;
    // "http://127.0.0.1:<port>/" followed by `relativePath` with its bytes
    // outside the unreserved set and "/" percent-encoded.
    std::string Url(const std::string& relativePath) const;

    // The file a request path (already percent-decoded, beginning with "/")
    // names inside the canonical folder `root`, or nothing when the request
    // is refused: a path not beginning with one "/", a "\\" or NUL, a "." or
    // ".." segment. Symbolic links are refused when the file is opened.
    static std::optional<std::string> MapRequestPath(const std::string& root, const std::string& path);
    // Whether the relative path `file` ("data/x.jpg") is one of `files` or
    // lies below one of them that ends in "/".
    static bool IsListed(const std::vector<std::string>& files, const std::string& file);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
