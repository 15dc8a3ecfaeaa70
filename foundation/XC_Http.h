#pragma once
// The library's HTTP client: GET into memory, as text, or into a file with progress.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MI_HttpProcess {
public:
    virtual ~MI_HttpProcess() = default;
    // Runs on the downloading thread after each piece written; false cancels the download.
    // total is the announced Content-Length, 0 when the reply has none.
    virtual bool OnHttpProgress(const std::string& path, std::uint32_t received, std::uint32_t total) = 0;
};

// How long a request may take. A server that trickles bytes still meets the total bound.
struct XC_HttpLimits {
    long connectMs = 15000;
    long replyTotalMs = 30000;       // GetToMemory and GetString, from the connect to the last byte
    long replyStallSec = 30;         // below one byte a second this long
    long downloadStallSec = 60;      // DownloadFile without progress this long
    long downloadTotalMs = 1800000;  // DownloadFile as a whole
};

class XC_Http {
public:
    static constexpr const char* UserAgent = "Brimwell";
    static constexpr std::size_t MemoryLimit = 1048576;  // GetToMemory keeps at most this much body
    static constexpr std::size_t ChunkSize = 4096;       // DownloadFile writes and reports in these pieces
    static constexpr std::size_t LongUrl = 2048;

    XC_Http() = default;
    explicit XC_Http(const XC_HttpLimits& limits) : m_Limits(limits) {}

    // The body and one zero byte after it in data (its size counts the zero). False, with data untouched,
    // when nothing arrived, the reply is an HTTP error (status 400 or more) or the body was cut short.
    // A longer body is cut at MemoryLimit and still gives true.
    // Every call ends within about a second once *cancel (when given) is set, and fails then.
    // *status (when given) gets the server's HTTP status, 0 when no reply came.
    bool GetToMemory(const std::string& url, std::vector<char>& data,
                     const std::atomic<bool>* cancel = nullptr, long* status = nullptr) const;
    // The body as text up to its first zero byte; empty on failure.
    std::string GetString(const std::string& url, const std::atomic<bool>* cancel = nullptr,
                          long* status = nullptr) const;
    // True when the whole body is in the file. On failure (no connection, HTTP error, body cut short,
    // write error, cancel) no new file is left and an existing file of that name is kept.
    bool DownloadFile(const std::string& url, const std::string& path, MI_HttpProcess* process = nullptr,
                      const std::atomic<bool>* cancel = nullptr, long* status = nullptr) const;

private:
    XC_HttpLimits m_Limits;
};

extern XC_Http g_Http;

// The update server every update and installer address is built on: the environment's
// CORVANE_UPDATE_URL when set, else the base address this build was configured with.
std::string XF_UpdateServerBase();
// Only https is trusted; plain http only to a loopback address (a local test server or mirror).
bool XF_IsTrustedUpdateBase(const std::string& base);
// base + "/" + path; empty (and every request on it fails) when the base is not trusted.
std::string XF_UpdateServerUrl(const std::string& path);
