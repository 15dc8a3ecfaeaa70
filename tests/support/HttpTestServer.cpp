/*
 * Serves canned HTTP replies on a loopback port for tests. The constructor binds port 0 and starts
 * an accept thread, and every accepted connection gets its own thread running Serve. Serve reads
 * the request head, counts the path, records the User-Agent and writes the reply set for that
 * path, or a 404. A self-pipe, m_Wake, is the stop signal: every blocking wait also polls it, and
 * the destructor writes to it before joining all threads. m_Lock guards the replies, counters,
 * last agent and thread list.
 */
#include "HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Partial sends are resumed; MSG_NOSIGNAL makes a closed client give an error instead of a SIGPIPE
// that would end the test process.
bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Codes not listed get the generic phrase "Status".
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

HttpTestServer::HttpTestServer()
{
    if (::pipe2(m_Wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into m_Port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_Listen < 0 || ::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Listen, 16) != 0 ||
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_Port = ntohs(address.sin_port);
    m_Acceptor = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    // The byte is never read, so the pipe stays readable and wakes every current and later poll on
    // it, ending the accept loop and every Serve alike.
    const char byte = 1;
    (void)!::write(m_Wake[1], &byte, 1);
    m_Acceptor.join();
    // Joined only after the acceptor, so no thread can be added to m_Connections during this loop.
    for (std::thread& connection : m_Connections)
        connection.join();
    ::close(m_Listen);
    ::close(m_Wake[0]);
    ::close(m_Wake[1]);
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_Port) + path;
}

void HttpTestServer::Set(const std::string& path, HttpTestReply reply)
{
    std::lock_guard lock(m_Lock);
    m_Replies[path] = std::move(reply);
}

int HttpTestServer::Requests(const std::string& path) const
{
    std::lock_guard lock(m_Lock);
    auto it = m_Requests.find(path);
    return it == m_Requests.end() ? 0 : it->second;
}

std::string HttpTestServer::LastUserAgent() const
{
    std::lock_guard lock(m_Lock);
    return m_LastUserAgent;
}

bool HttpTestServer::WaitReadable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The wake pipe wins: a readable wake pipe returns false even when fd is also readable.
        return n > 0 && !(fds[1].revents & POLLIN);
    }
}

bool HttpTestServer::Ending(int waitMs) const
{
    pollfd wake{m_Wake[0], POLLIN, 0};
    // Doubles as an interruptible sleep between trickled bytes.
    return ::poll(&wake, 1, waitMs) > 0;
}

void HttpTestServer::AcceptLoop()
{
    while (WaitReadable(m_Listen)) {
        // A failed accept is skipped, and the loop waits again.
        const int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_Lock);
        m_Connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpTestServer::Serve(int fd)
{
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd)) {
            ::close(fd);
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path is the text between the first two spaces, e.g. "GET /a?b HTTP/1.1" gives "/a?b".
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);

    HttpTestReply reply;
    {
        std::lock_guard lock(m_Lock);
        // Counted before the reply is chosen, so paths with no reply set are counted too.
        ++m_Requests[path];
        const std::string agentKey = "\r\nUser-Agent: ";
        const std::size_t agent = request.find(agentKey);
        if (agent != std::string::npos) {
            const std::size_t from = agent + agentKey.size();
            m_LastUserAgent = request.substr(from, request.find("\r\n", from) - from);
        }
        auto it = m_Replies.find(path);
        if (it != m_Replies.end()) {
            reply = it->second;
        } else {
            reply.status = 404;
            reply.body = "<html>not found</html>";
        }
    }

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    if (reply.sendContentLength)
        head += "Content-Length: " +
                std::to_string(reply.announcedLength >= 0 ? reply.announcedLength
                                                          : static_cast<long long>(reply.body.size())) +
                "\r\n";
    if (!reply.location.empty())
        head += "Location: " + reply.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    // sendLimit cuts the body while Content-Length still announces the full size, e.g. a 100-byte
    // body with sendLimit 10 sends 10 bytes after "Content-Length: 100".
    const std::size_t bodyBytes = std::min(reply.sendLimit, reply.body.size());
    bool sent = SendAll(fd, head.data(), head.size());
    if (reply.trickleMs > 0) {
        // Ending waits trickleMs before each byte and stops the trickle once the server is ending.
        for (std::size_t i = 0; sent && i < bodyBytes && !Ending(reply.trickleMs); ++i)
            sent = SendAll(fd, reply.body.data() + i, 1);
    } else {
        sent = sent && SendAll(fd, reply.body.data(), bodyBytes);
    }
    if (sent && reply.stall) {
        // Hold the connection without sending until the client gives up or the server ends.
        while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
