/*
 * Performs HTTP GETs through HttpGet with one of two receivers. MemoryReceiver collects a body up
 * to MemoryLimit, and FileReceiver streams it into a temporary file that Finish renames over the
 * target. Each request takes its timeouts from m_Limits and an optional cancel flag, and reports
 * the HTTP status through an optional pointer. The second half builds update-server URLs from a
 * base taken from the environment or the build; the base is accepted only over HTTPS, or over
 * plain HTTP to a loopback host.
 */
#include "XC_Http.h"

#include "FileDescriptor.h"
#include "HttpRequest.h"
#include "XC_DebugTrace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

XC_Http g_Http;

namespace {

HttpRequestOptions Options(long connectMs, long stallSec, long totalMs, const std::atomic<bool>* cancel)
{
    HttpRequestOptions options;
    options.userAgent = XC_Http::UserAgent;
    options.connectTimeoutMs = connectMs;
    options.stallTimeoutSec = stallSec;
    options.totalTimeoutMs = totalMs;
    options.cancel = cancel;
    return options;
}

bool StartRequest(const std::string& url)
{
    if (url.empty())
        return false;
    // An overlong URL is only traced; the request still goes ahead.
    if (url.size() > XC_Http::LongUrl)
        g_DebugTrace.Print("Http URL is too long!");
    return true;
}

class MemoryReceiver : public HttpReceiver {
public:
    std::vector<char> body;
    bool full = false;
    bool httpError = false;

    bool OnResponse(long status, std::int64_t) override
    {
        httpError = status >= 400;
        // Returning false for status 400 and above ends the transfer; the flag lets the caller
        // tell this case from a full buffer.
        return !httpError;
    }
    bool OnBody(const char* data, std::size_t size) override
    {
        // body never exceeds MemoryLimit, so room cannot underflow. The part that fits is kept
        // before stopping, and GetToMemory accepts that as a whole result.
        const std::size_t room = XC_Http::MemoryLimit - body.size();
        body.insert(body.end(), data, data + std::min(room, size));
        if (size > room) {
            full = true;
            return false;
        }
        return true;
    }
};

// Writes the body to a temporary file beside the target, in pieces of ChunkSize with a progress call
// after each; the caller renames it over the target only when everything arrived.
class FileReceiver : public HttpReceiver {
public:
    FileReceiver(const std::string& path, MI_HttpProcess* process) : m_Path(path), m_Process(process) {}
    ~FileReceiver() override { Discard(); }

    bool OnResponse(long status, std::int64_t contentLength) override
    {
        g_DebugTrace.Print("Http Code:%ld", status);
        if (status >= 400) {
            g_DebugTrace.Print("File no found");
            return false;
        }
        if (contentLength >= 0) {
            g_DebugTrace.Print("%lld", static_cast<long long>(contentLength));
            // An unknown length leaves m_Expected at 0, so Finish's length check passes for any
            // number of bytes.
            m_Expected = static_cast<std::uint32_t>(contentLength);
            g_DebugTrace.Print("FileSize: %d", static_cast<int>(m_Expected));
        } else {
            g_DebugTrace.Print("HTTP_QUERY_CONTENT_LENGTH Error");
        }
        m_TempPath = m_Path + ".part-XXXXXX";
        // mkostemp replaces the six X characters in place with a unique suffix and opens the file;
        // a failure stops the transfer before any body arrives.
        m_Fd = ::mkostemp(m_TempPath.data(), O_CLOEXEC);
        if (m_Fd < 0) {
            m_TempPath.clear();
            return false;
        }
        return true;
    }

    bool OnBody(const char* data, std::size_t size) override
    {
        while (size > 0) {
            // Data is packed into pieces of exactly ChunkSize, whatever sizes HttpGet hands over.
            // A piece is written as soon as it fills, and a failed write or a refused progress
            // call stops the transfer.
            const std::size_t take = std::min(size, XC_Http::ChunkSize - m_Pending.size());
            m_Pending.insert(m_Pending.end(), data, data + take);
            data += take;
            size -= take;
            if (m_Pending.size() == XC_Http::ChunkSize && !Flush())
                return false;
        }
        return true;
    }

    // After a complete transfer: the last piece, the length check, then the file takes its name.
    bool Finish()
    {
        if (m_Fd < 0 || !Flush())
            return false;
        // Fewer bytes than the announced length means a short transfer; the destructor then
        // removes the temporary file.
        if (m_Received < m_Expected)
            return false;
        ::fchmod(m_Fd, 0644);  // mkostemp made it 0600
        const bool closed = ::close(m_Fd) == 0;
        m_Fd = -1;
        if (!closed || ::rename(m_TempPath.c_str(), m_Path.c_str()) != 0)
            return false;
        // Clearing the name keeps Discard from deleting the file that now has its final name.
        m_TempPath.clear();
        return true;
    }

private:
    bool Flush()
    {
        if (m_Pending.empty())
            return true;
        if (!platform::WriteAll(m_Fd, m_Pending.data(), m_Pending.size()))
            return false;
        m_Received += m_Pending.size();
        m_Pending.clear();
        // Progress reports the bytes written so far against the announced length (0 when unknown);
        // false from OnHttpProgress cancels the transfer.
        return !m_Process || m_Process->OnHttpProgress(m_Path, m_Received, m_Expected);
    }

    void Discard()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
        if (!m_TempPath.empty())
            ::unlink(m_TempPath.c_str());
        m_TempPath.clear();
    }

    std::string m_Path;
    MI_HttpProcess* m_Process;
    std::string m_TempPath;
    int m_Fd = -1;
    std::vector<char> m_Pending;
    std::uint32_t m_Received = 0;
    std::uint32_t m_Expected = 0;
};

}  // namespace

bool XC_Http::GetToMemory(const std::string& url, std::vector<char>& data, const std::atomic<bool>* cancel,
                          long* status) const
{
    // status reads 0 when the request never starts.
    if (status)
        *status = 0;
    if (!StartRequest(url))
        return false;
    MemoryReceiver receiver;
    const HttpResult result = HttpGet(
        url, Options(m_Limits.connectMs, m_Limits.replyStallSec, m_Limits.replyTotalMs, cancel), receiver);
    if (status)
        *status = result.status;
    // A transfer stopped because the body filled MemoryLimit still counts as whole, so the caller
    // gets the first MemoryLimit bytes.
    const bool whole = result.outcome == HttpOutcome::Complete ||
                       (result.outcome == HttpOutcome::Stopped && receiver.full);
    if (!whole || receiver.httpError || receiver.body.empty()) {
        if (!result.error.empty())
            g_DebugTrace.Print("%s", result.error.c_str());
        return false;
    }
    // The added zero lets GetString read the data as a C string.
    receiver.body.push_back('\0');
    data = std::move(receiver.body);
    return true;
}

std::string XC_Http::GetString(const std::string& url, const std::atomic<bool>* cancel, long* status) const
{
    std::vector<char> data;
    if (!GetToMemory(url, data, cancel, status))
        return {};
    // Stops at the first zero byte of the body, or at the latest at the terminator that
    // GetToMemory added.
    return std::string(data.data());
}

bool XC_Http::DownloadFile(const std::string& url, const std::string& path, MI_HttpProcess* process,
                           const std::atomic<bool>* cancel, long* status) const
{
    if (status)
        *status = 0;
    if (!StartRequest(url) || path.empty())
        return false;
    FileReceiver receiver(path, process);
    const HttpResult result = HttpGet(
        url, Options(m_Limits.connectMs, m_Limits.downloadStallSec, m_Limits.downloadTotalMs, cancel), receiver);
    if (status)
        *status = result.status;
    // Only a complete transfer is kept; on any other outcome the receiver's destructor removes the
    // partial file.
    if (result.outcome != HttpOutcome::Complete) {
        if (!result.error.empty())
            g_DebugTrace.Print("%s", result.error.c_str());
        return false;
    }
    return receiver.Finish();
}

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsLoopbackHost(const std::string& host)
{
    if (Lower(host) == "localhost")
        return true;
    // Any 127.x.x.x address counts, not only 127.0.0.1.
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // IPv6 hosts arrive with their brackets, as cut from the URL; only ::1 is loopback.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

}  // namespace

std::string XF_UpdateServerBase()
{
    const char* env = std::getenv("CORVANE_UPDATE_URL");
    // An empty CORVANE_UPDATE_URL falls back to the build's base. Trailing slashes are dropped so
    // that XF_UpdateServerUrl puts exactly one slash before the path.
    std::string base = env && *env ? env : CORVANE_UPDATE_BASE_URL;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

bool XF_IsTrustedUpdateBase(const std::string& base)
{
    // A space, control character or DEL anywhere rejects the base.
    for (const char c : base)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    const std::string lower = Lower(base);
    const bool https = lower.starts_with("https://");
    if (!https && !lower.starts_with("http://"))
        return false;
    const std::size_t start = base.find("://") + 3;
    // The authority runs from after "://" to the first "/", "?" or "#", or to the end. For
    // user@host:8080, the user part is removed next and the port after that, leaving host.
    std::string authority = base.substr(start, base.find_first_of("/?#", start) - start);
    // A user part ("user@") is not where the request goes.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority;
    if (!host.empty() && host.front() == '[')
        host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    if (host.empty())
        return false;
    // Plain HTTP passes only for a loopback host.
    return https || IsLoopbackHost(host);
}

std::string XF_UpdateServerUrl(const std::string& path)
{
    const std::string base = XF_UpdateServerBase();
    if (!XF_IsTrustedUpdateBase(base)) {
        g_DebugTrace.Print("Update server not trusted: %s", base.c_str());
        // When the base is rejected, a trace is written and an empty URL is returned.
        return {};
    }
    return base + "/" + path;
}
