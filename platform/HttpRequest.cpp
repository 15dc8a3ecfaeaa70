/*
 * Runs HTTP GET requests through libcurl with curl's own redirect handling switched off. HttpGet
 * loops over GetOnce, which makes one request with a fresh easy handle, and checks each redirect
 * target with HttpRedirectAllowed before following it. Body bytes go through WriteBody to the
 * caller's receiver. Before that, Transfer::Announce passes on the status and length once; for a
 * redirect reply it records the target and swallows the body instead. The cancel flag is polled by
 * curl's progress callback.
 */
#include "HttpRequest.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>

namespace {

// Per-request state shared by GetOnce and the write callback; it lives on GetOnce's stack for the
// length of curl_easy_perform.
struct Transfer {
    CURL* curl = nullptr;
    HttpReceiver* receiver = nullptr;
    bool responseSeen = false;
    bool stopped = false;
    std::string redirect;  // where a redirect reply points; its body is not the receiver's

    // Runs once per reply, at the first body chunk or after a transfer with no body. A 3xx reply
    // with a redirect URL is stored and never reaches the receiver. Any other reply goes to the
    // receiver with its status and length, and a false answer marks the transfer stopped.
    bool Announce()
    {
        responseSeen = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location) {
            redirect = location;
            return true;
        }
        curl_off_t length = -1;
        // The length stays -1 when curl cannot give it; curl itself reports -1 when the reply
        // announced no length.
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        if (receiver->OnResponse(status, static_cast<std::int64_t>(length)))
            return true;
        stopped = true;
        return false;
    }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!transfer->responseSeen && !transfer->Announce())
        return 0;
    if (!transfer->redirect.empty())
        return bytes;
    if (bytes != 0 && !transfer->receiver->OnBody(data, bytes)) {
        transfer->stopped = true;
        return 0;
    }
    return bytes;
}

// curl calls this often while bytes flow and about once a second while none do.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    // A nonzero return makes curl abort the transfer, which GetOnce then reports as Failed with
    // curl's error text.
    return cancel && cancel->load() ? 1 : 0;
}

struct UrlParts {
    std::string scheme, host, port;
};

bool Parse(const std::string& url, UrlParts& parts)
{
    // The URL handle is freed by curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto get = [&](CURLUPart what, std::string& out, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(u.get(), what, &text, flags) != CURLUE_OK)
            return false;
        out = text;
        curl_free(text);
        return true;
    };
    if (!get(CURLUPART_SCHEME, parts.scheme, 0) || !get(CURLUPART_HOST, parts.host, 0) ||
        !get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT))
        return false;
    for (std::string* text : {&parts.scheme, &parts.host})
        for (char& c : *text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

bool Loopback(const std::string& host)
{
    return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// A redirect goes on only to https, or, when the request began on a plain http loopback address,
// to that same host and port: a local test or mirror server must not hand the request to another
// plain http service.
bool HttpRedirectAllowed(const std::string& base, const std::string& target)
{
    UrlParts from, to;
    // An address that does not parse, on either side, refuses the redirect.
    if (!Parse(base, from) || !Parse(target, to))
        return false;
    if (to.scheme == "https")
        return true;
    return from.scheme == "http" && to.scheme == "http" && Loopback(from.host) && to.host == from.host &&
           to.port == from.port;
}

namespace {

void GlobalInit()
{
    static std::once_flag once;
    // call_once runs the global libcurl setup a single time, even when several threads start
    // requests together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace {

HttpResult GetOnce(const std::string& url, const HttpRequestOptions& options, HttpReceiver& receiver,
                   std::string& redirect);

}  // namespace

HttpResult HttpGet(const std::string& url, const HttpRequestOptions& options, HttpReceiver& receiver)
{
    // Redirects are followed here, one reply at a time, so that each target is judged first.
    std::string at = url;
    for (int hops = 0;; ++hops) {
        std::string redirect;
        HttpResult result = GetOnce(at, options, receiver, redirect);
        if (redirect.empty())
            return result;
        // Each target is judged against the first url, not the previous hop. A chain of plain http
        // redirects therefore stays on the first loopback host and port. Ten redirects are
        // followed; the eleventh reply that redirects fails.
        if (hops == 10 || !HttpRedirectAllowed(url, redirect)) {
            result.outcome = HttpOutcome::Failed;
            result.error = hops == 10 ? "too many redirects" : "redirect refused: " + redirect;
            return result;
        }
        at = redirect;
    }
}

namespace {

HttpResult GetOnce(const std::string& url, const HttpRequestOptions& options, HttpReceiver& receiver,
                   std::string& redirect)
{
    GlobalInit();
    HttpResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.receiver = &receiver;
    // curl writes its failure text here. The buffer is zero-filled, so an empty first byte means
    // curl wrote nothing.
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct connection, whatever the environment says
    // Stops curl from using signals for its timeouts, as libcurl needs when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl does not follow redirects itself; HttpGet does, after checking each target.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    // Together with LOW_SPEED_TIME: a rate below 1 byte a second for stallTimeoutSec seconds
    // aborts the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSec);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    if (options.cancel) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckCancel);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, options.cancel);
        // curl calls the progress callback only when NOPROGRESS is cleared.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    // HTTP error statuses arrive as ordinary replies; the receiver decides what a status means.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    // The status is read even after a failure; it stays 0 when no reply came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_OK && !transfer.responseSeen)
        transfer.Announce();  // an empty body: the reply is judged now
    // A redirect is passed up only after a transfer that ended without error.
    if (code == CURLE_OK && !transfer.redirect.empty()) {
        redirect = transfer.redirect;
        return result;
    }
    // The stopped flag is checked before curl's code, because a stop by the receiver also makes
    // curl return a write error.
    if (transfer.stopped) {
        result.outcome = HttpOutcome::Stopped;
        return result;
    }
    if (code != CURLE_OK) {
        // curl's detailed message is used when it wrote one; otherwise the generic text for the
        // code.
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
        return result;
    }
    if (!transfer.responseSeen && !transfer.Announce()) {
        result.outcome = HttpOutcome::Stopped;
        return result;
    }
    result.outcome = HttpOutcome::Complete;
    return result;
}

}  // namespace
