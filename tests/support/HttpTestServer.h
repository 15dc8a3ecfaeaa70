#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests: replies are set per path, and a reply
// can lie about its length, stop early or stall. Each connection is answered once and closed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HttpTestReply {
    int status = 200;
    std::string body;
    bool sendContentLength = true;
    long long announcedLength = -1;       // Content-Length value when >= 0, else the body's size
    std::size_t sendLimit = std::string::npos;  // send at most this many body bytes
    bool stall = false;                   // after sending, keep the connection open until the server ends
    std::string location;                 // a Location header when not empty
    int trickleMs = 0;                    // when above 0: the body goes out one byte this often

    static HttpTestReply Ok(std::string body)
    {
        HttpTestReply reply;
        reply.body = std::move(body);
        return reply;
    }
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t Port() const { return m_Port; }
    std::string Url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
    void Set(const std::string& path, HttpTestReply reply);
    int Requests(const std::string& path) const;
    std::string LastUserAgent() const;

private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitReadable(int fd) const;  // false when the server is ending
    bool Ending(int waitMs) const;    // waits up to waitMs; true once the server is ending

    int m_Listen = -1;
    int m_Wake[2] = {-1, -1};
    std::uint16_t m_Port = 0;
    std::thread m_Acceptor;
    mutable std::mutex m_Lock;
    std::map<std::string, HttpTestReply> m_Replies;
    std::map<std::string, int> m_Requests;
    std::string m_LastUserAgent;
    std::vector<std::thread> m_Connections;
};
