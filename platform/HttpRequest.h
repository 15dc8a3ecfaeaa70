#pragma once
// HTTP GET over libcurl: the one place that knows about curl. Callers see the final response's status,
// its announced length and the body bytes as they arrive.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct HttpRequestOptions {
    std::string userAgent;
    long connectTimeoutMs = 15000;
    // A transfer slower than one byte a second for this long is given up, so a stalled server cannot
    // hold a worker for ever.
    long stallTimeoutSec = 30;
    // The whole request, connection included, ends after this long however slowly bytes keep
    // coming; 0: no such bound.
    long totalTimeoutMs = 0;
    // Set from another thread to end the request within about a second, even while nothing arrives.
    const std::atomic<bool>* cancel = nullptr;
};

class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // Once per transfer, before the first body byte (for an empty body: after the transfer).
    // contentLength is -1 when the reply announces none. False stops the transfer.
    virtual bool OnResponse(long status, std::int64_t contentLength) = 0;
    // False stops the transfer.
    virtual bool OnBody(const char* data, std::size_t size) = 0;
};

enum class HttpOutcome {
    Complete,  // the whole body arrived
    Stopped,   // the receiver answered false
    Failed,    // no connection, time-out, body cut short, protocol error, cancel
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Failed;
    long status = 0;    // 0 when no response came
    std::string error;  // curl's text when the transfer failed
};

// Whether a redirect from the request's first address base to target is followed: to https always,
// to plain http only when base is plain http on a loopback host and target is that same host and port.
bool HttpRedirectAllowed(const std::string& base, const std::string& target);

// Plain GET without proxy and without cache; redirects are followed as HttpRedirectAllowed says (a
// refused one fails the request) and https certificates are verified. Safe to call from several
// threads at once.
HttpResult HttpGet(const std::string& url, const HttpRequestOptions& options, HttpReceiver& receiver);
