/*
 * Implements the internet classes over HttpStream. CInternetSession copies the process-wide
 * time-outs and limits when it is built, and GetHttpConnection and OpenRequest create heap objects
 * the caller deletes. OpenRequest also turns server, port and object into one URL. CHttpFile
 * gathers header lines and credentials, and each SendRequest builds a fresh HttpRequest from them
 * and opens a new stream that QueryInfo, QueryInfoStatusCode and Read then use. InternetErrorDlg
 * passes an answered 401 to the installed password prompt, whose credentials go out with the next
 * SendRequest.
 */
#include "platform/wininet/wininet.h"

#include "core/logger.h"
#include "platform/utilkit/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Each CInternetSession constructor reads these once, so changing them affects only sessions built
// afterwards; being atomic, they can be set and read on different threads without a data race.
std::atomic<DWORD> g_connectTimeoutMs{10000};
std::atomic<DWORD> g_receiveTimeoutMs{30000};
std::atomic<DWORD> g_totalTimeoutMs{kInternetTotalTimeoutMs};
std::atomic<DWORD> g_lowSpeedBytesPerSecond{kInternetLowSpeedBytesPerSecond};
std::atomic<DWORD> g_lowSpeedTimeMs{kInternetLowSpeedTimeMs};

// Guards the prompt only while it is swapped or copied; InternetErrorDlg calls its copy outside
// the lock.
std::mutex g_promptLock;
InternetPasswordPrompt g_passwordPrompt;

std::string Lower(std::string text)
{
    // The unsigned char cast keeps bytes above 127 out of tolower's undefined negative range.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string HeaderName(const std::string& line)
{
    const size_t colon = line.find(':');
    // Lower-cased so that names compare without regard to case: "User-Agent: x" and "user-agent:y"
    // both give "user-agent". A line without a colon is its own name.
    return Lower(colon == std::string::npos ? line : line.substr(0, colon));
}

}  // namespace

BOOL AfxParseURL(const std::string& url, DWORD& serviceType, std::string& server, std::string& object,
                 INTERNET_PORT& port)
{
    // Outputs are cleared first, so every rejection leaves them as AFX_INET_SERVICE_UNK, empty,
    // empty and 0.
    serviceType = AFX_INET_SERVICE_UNK;
    server.clear();
    object.clear();
    port = 0;
    const size_t schemeEnd = url.find("://");
    // A schemeEnd of 0 rejects an address that starts with "://".
    if (schemeEnd == std::string::npos || schemeEnd == 0) return 0;
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    INTERNET_PORT defaultPort = 0;
    DWORD service = AFX_INET_SERVICE_UNK;
    if (scheme == "http") {
        service = AFX_INET_SERVICE_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (scheme == "https") {
        service = AFX_INET_SERVICE_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else if (scheme == "ftp") {
        service = AFX_INET_SERVICE_FTP;
        defaultPort = 21;
    } else if (scheme == "file") {
        service = AFX_INET_SERVICE_FILE;
    } else {
        return 0;
    }
    const size_t hostStart = schemeEnd + 3;
    const size_t pathStart = url.find('/', hostStart);
    // The authority runs to the first '/' after the scheme, or to the end of the address.
    std::string authority = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    const size_t at = authority.rfind('@');
    // The last '@' ends any user part, so "user:pw@host:81" becomes "host:81" and the colon in the
    // password is never read as a port.
    if (at != std::string::npos) authority.erase(0, at + 1);
    INTERNET_PORT parsedPort = defaultPort;
    const size_t colon = authority.rfind(':');
    // A ']' after the last colon means the colon lies inside a bracketed IPv6 literal such as
    // "[::1]"; "[::1]:8080" still yields port 8080.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // At most five digits keeps strtol far from overflow; the range check then rejects 0 and
        // values such as 99999.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return 0;
        const long value = std::strtol(digits.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return 0;
        parsedPort = static_cast<INTERNET_PORT>(value);
        authority.erase(colon);
    }
    if (authority.empty() && service != AFX_INET_SERVICE_FILE) return 0;
    serviceType = service;
    server = authority;
    // A query string stays in the object, as in "/x.jpg?q=1".
    object = pathStart == std::string::npos ? std::string("/") : url.substr(pathStart);
    port = parsedPort;
    return 1;
}

// ---------------------------------------------------------------------------

CInternetSession::CInternetSession(const char* agent, DWORD, DWORD, const char*, const char*, DWORD)
    : m_agent(agent ? agent : ""), m_connectTimeoutMs(g_connectTimeoutMs.load()),
      m_receiveTimeoutMs(g_receiveTimeoutMs.load()), m_totalTimeoutMs(g_totalTimeoutMs.load()),
      m_lowSpeedBytesPerSecond(g_lowSpeedBytesPerSecond.load()), m_lowSpeedTimeMs(g_lowSpeedTimeMs.load())
{
}

CHttpConnection* CInternetSession::GetHttpConnection(const std::string& server, INTERNET_PORT port)
{
    // Returns a new connection that the caller owns and must delete before the session, which the
    // connection refers to.
    if (server.empty()) {
        Logger::log("ERROR CInternetSession::GetHttpConnection no server named", 1);
        return nullptr;
    }
    return new CHttpConnection(*this, server, port);
}

void SetInternetTimeouts(DWORD connectMs, DWORD receiveMs)
{
    g_connectTimeoutMs = connectMs;
    g_receiveTimeoutMs = receiveMs;
}

void SetInternetTransferLimits(DWORD totalMs, DWORD lowSpeedBytesPerSecond, DWORD lowSpeedMs)
{
    g_totalTimeoutMs = totalMs;
    g_lowSpeedBytesPerSecond = lowSpeedBytesPerSecond;
    g_lowSpeedTimeMs = lowSpeedMs;
}

CHttpConnection::CHttpConnection(const CInternetSession& session, std::string server, INTERNET_PORT port)
    : m_session(session), m_server(std::move(server)), m_port(port)
{
}

CHttpFile* CHttpConnection::OpenRequest(const char* verb, const std::string& object, const char*, DWORD,
                                        const char**, const char*, DWORD flags)
{
    if (!verb || std::strcmp(verb, "GET") != 0) {
        Logger::log("ERROR CHttpConnection::OpenRequest only GET requests are made", 1);
        return nullptr;
    }
    if (flags & INTERNET_FLAG_SECURE) {
        Logger::log("ERROR CHttpConnection::OpenRequest no secure connection to %s is offered", 1, m_server.c_str());
        return nullptr;
    }
    std::string host = m_server;
    // A host with a colon and no brackets gets them: "::1" becomes "[::1]", so the port separator
    // that follows stays unambiguous.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string url = "http://" + host + ":" + std::to_string(m_port);
    url += object.empty() || object.front() != '/' ? "/" + object : object;
    return new CHttpFile(m_session, std::move(url), m_server, flags);
}

// ---------------------------------------------------------------------------

CHttpFile::CHttpFile(const CInternetSession& session, std::string url, std::string server, DWORD flags)
    : m_session(session), m_url(std::move(url)), m_server(std::move(server)), m_flags(flags)
{
}

CHttpFile::~CHttpFile() = default;

BOOL CHttpFile::AddRequestHeaders(const std::string& headers, DWORD flags)
{
    // A last line without CR LF is still taken, and empty lines, such as the one after a closing
    // CR LF, are skipped.
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        // A line without a colon ends the call with 0, but lines before it in the same string stay
        // added.
        if (line.find(':') == std::string::npos) return 0;
        const std::string name = HeaderName(line);
        auto same = [&](const std::string& h) { return HeaderName(h) == name; };
        // m_headers includes lines added earlier in this same call, so ADD_IF_NEW also catches a
        // name repeated within one string.
        const bool present = std::any_of(m_headers.begin(), m_headers.end(), same);
        if (present && (flags & HTTP_ADDREQ_FLAG_ADD_IF_NEW)) continue;
        // REPLACE removes every line of that name before appending; with neither flag the line is
        // appended even when its name already exists.
        if (flags & HTTP_ADDREQ_FLAG_REPLACE) m_headers.erase(std::remove_if(m_headers.begin(), m_headers.end(), same), m_headers.end());
        m_headers.push_back(line);
    }
    return 1;
}

void CHttpFile::SetCredentials(std::string user, std::string password)
{
    m_user = std::move(user);
    m_password = std::move(password);
}

BOOL CHttpFile::SendRequest()
{
    // Built anew on every call from the current headers and credentials, so credentials set by
    // InternetErrorDlg go out on the next send.
    HttpRequest request;
    request.url = m_url;
    request.headers = m_headers;
    // The session's agent name goes out unless an added header names one.
    request.userAgent = m_session.Agent();
    request.user = m_user;
    request.password = m_password;
    request.followRedirects = (m_flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    request.connectTimeoutMs = static_cast<long>(m_session.ConnectTimeoutMs());
    request.stallTimeoutMs = static_cast<long>(m_session.ReceiveTimeoutMs());
    request.totalTimeoutMs = static_cast<long>(m_session.TotalTimeoutMs());
    request.lowSpeedBytesPerSecond = static_cast<long>(m_session.LowSpeedBytesPerSecond());
    request.lowSpeedTimeMs = static_cast<long>(m_session.LowSpeedTimeMs());
    request.cancelled = m_cancelled;
    // Any previous stream is dropped here.
    m_stream = std::make_unique<HttpStream>();
    m_sent = m_stream->Open(request);
    if (!m_sent) {
        Logger::log("ERROR CHttpFile::SendRequest %s: %s", 1, m_url.c_str(), m_stream->Error().c_str());
        // Without a stream, status queries fail and Read throws, just as after Close.
        m_stream.reset();
        return 0;
    }
    return 1;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const
{
    status = 0;
    if (!m_stream) return 0;
    status = static_cast<DWORD>(m_stream->Status());
    return 1;
}

BOOL CHttpFile::QueryInfo(DWORD level, void* buffer, DWORD* length) const
{
    if (!m_stream || !buffer || !length) return 0;
    std::string value;
    if (level == HTTP_QUERY_CONTENT_LENGTH)
        value = m_stream->Header("Content-Length");
    else if (level == HTTP_QUERY_STATUS_CODE)
        value = std::to_string(m_stream->Status());
    // Any other level gives an empty value and so FALSE, as an absent header does.
    if (value.empty()) return 0;
    // When the buffer is too small, *length becomes the size needed including the terminator.
    // Content-Length "70000" needs 6: with *length 4 the call returns 0 and sets 6; with 6 it
    // copies the text and sets *length to 5.
    if (value.size() + 1 > *length) {
        *length = static_cast<DWORD>(value.size() + 1);
        return 0;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *length = static_cast<DWORD>(value.size());
    return 1;
}

UINT CHttpFile::Read(void* buffer, UINT count)
{
    if (!m_stream) throw CInternetException(ERROR_INTERNET_CONNECTION_RESET, "the request was not sent");
    const int64_t n = m_stream->Read(buffer, count);
    // A negative count from the stream means failure; 0 is the end of the body.
    if (n < 0) throw CInternetException(ERROR_INTERNET_CONNECTION_RESET, m_stream->Error());
    return static_cast<UINT>(n);
}

void CHttpFile::Close()
{
    m_stream.reset();
    m_sent = false;
}

// ---------------------------------------------------------------------------

void SetInternetPasswordPrompt(InternetPasswordPrompt prompt)
{
    std::lock_guard<std::mutex> guard(g_promptLock);
    g_passwordPrompt = std::move(prompt);
}

DWORD InternetErrorDlg(void*, CHttpFile* request, DWORD error, DWORD, void**)
{
    // Any other error, or no request, cancels without asking the prompt.
    if (!request || error != ERROR_INTERNET_INCORRECT_PASSWORD) return ERROR_CANCELLED;
    InternetPasswordPrompt prompt;
    {
        std::lock_guard<std::mutex> guard(g_promptLock);
        // Copied under the lock and called outside it, so a prompt that waits for the user or
        // installs another prompt holds no lock.
        prompt = g_passwordPrompt;
    }
    if (!prompt) {
        Logger::log("ERROR InternetErrorDlg nobody answers the password question for %s", 1,
                    request->ServerName().c_str());
        return ERROR_CANCELLED;
    }
    const InternetPasswordAnswer answer = prompt(request->ServerName());
    if (!answer.retry) return ERROR_CANCELLED;
    // The credentials are only stored on the request; the caller must call SendRequest again to
    // send them.
    request->SetCredentials(answer.user, answer.password);
    return ERROR_INTERNET_FORCE_RETRY;
}
