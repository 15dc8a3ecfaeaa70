/*
 * Exercises the shared client g_Http and separately built XC_Http objects against a local
 * HttpTestServer. Before each request the test sets that server's reply for a path: status, body,
 * Content-Length, truncation, stalling, trickling or a redirect. Downloads go into the fixture's
 * TempFolder, and each test checks both the result and what is left on disk. A successful download
 * leaves exactly one file holding the body. A failed one leaves no new file and keeps an existing
 * target as it was. Other tests cover the redirect rule, the time and cancel bounds, in-memory
 * fetches with their size cap, the update-server base taken from the environment, and line-wrapped
 * Base64 encoding.
 */
#include "HttpTestServer.h"
#include "TempFolder.h"
#include "XC_Http.h"
#include "XF_Base64.h"
#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Builds bytes that differ along their length, so a dropped, doubled or shifted piece changes the
// content. Byte i is (7*i + i/251) mod 256 with integer division. For example, i=1 gives 7 and
// i=37 gives 259 & 0xFF = 3. From i=251 each value is one higher than 7*i alone gives: 1758 mod
// 256 = 222 instead of 221.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Records every (received, total) pair the client reports. It can also stop the transfer:
// OnHttpProgress returns false only on the call whose zero-based index equals refuseAt, so the
// default SIZE_MAX never refuses.
struct Progress : MI_HttpProcess {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    std::size_t refuseAt = SIZE_MAX;  // answer false on this call (0 = the first)
    bool OnHttpProgress(const std::string&, std::uint32_t received, std::uint32_t total) override
    {
        calls.emplace_back(received, total);
        return calls.size() - 1 != refuseAt;
    }
};

// Counts the entries directly inside folder. Tests use it to show that a download left no
// temporary or partial file beside the target.
std::size_t FilesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Each test gets its own server and an empty temporary folder. target is built from folder, so it
// must stay declared after folder; the file itself does not exist at the start.
class HttpTest : public ::testing::Test {
protected:
    HttpTestServer server;
    TempFolder folder;
    std::string target = folder.File("update.zip");
};

TEST_F(HttpTest, DownloadWritesTheBodyInPiecesAndReportsEachOne)
{
    const std::string body = Pattern(10000);
    using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The expected calls show the body arriving in 4096-byte pieces with one call per piece: 10000
    // = 4096 + 4096 + 1808 gives 4096, 8192, 10000. Without a Content-Length header the reported
    // total is 0.
    struct Case {
        bool contentLength;
        Calls expected;
    } cases[] = {
        {false, {{4096, 0}, {8192, 0}, {10000, 0}}},
        {true, {{4096, 10000}, {8192, 10000}, {10000, 10000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentLength ? "with Content-Length" : "without Content-Length");
        HttpTestReply reply;
        reply.body = body;
        reply.sendContentLength = c.contentLength;
        server.Set("/file", reply);
        Progress progress;
        EXPECT_TRUE(g_Http.DownloadFile(server.Url("/file"), target, &progress));
        EXPECT_EQ(progress.calls, c.expected);
        EXPECT_EQ(TempFolder::ReadBytes(target), body);
        // The second case overwrites the same target, and still only one file remains, so nothing
        // extra outlives a successful download.
        EXPECT_EQ(FilesIn(folder.Path()), 1u);
    }
    // The server keeps the User-Agent of the last request; each download must send this fixed
    // agent string.
    EXPECT_EQ(server.LastUserAgent(), "Brimwell");
}

TEST_F(HttpTest, EmptyBodyAndRedirectsAreFollowed)
{
    HttpTestReply moved;
    moved.status = 302;
    moved.location = server.Url("/real");
    server.Set("/moved", moved);
    HttpTestReply real;
    real.body = "payload";
    server.Set("/real", real);
    // The 302 from /moved is followed to /real on the same server, so the file holds the final
    // body and not the redirect reply.
    EXPECT_TRUE(g_Http.DownloadFile(server.Url("/moved"), target));
    EXPECT_EQ(TempFolder::ReadBytes(target), "payload");

    // A default reply has an empty body, and the download must still succeed by creating a
    // zero-length target.
    server.Set("/empty", HttpTestReply{});
    EXPECT_TRUE(g_Http.DownloadFile(server.Url("/empty"), target));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// A loopback http update address is for a local server: a redirect may stay on it or go to https,
// never to another plain http service.
TEST_F(HttpTest, RedirectsLeaveALoopbackServerOnlyForHttps)
{
    // A second loopback server on another port serves as a redirect destination that must never be
    // reached.
    HttpTestServer other;
    other.Set("/real", HttpTestReply::Ok("elsewhere"));
    const std::string otherPort = std::to_string(other.Port());
    // Three refused destinations: the other port by IP, the other port through localhost, and the
    // first server's own port on 127.0.0.2. The last one shows the rule compares the host exactly
    // instead of accepting any loopback address.
    for (const std::string& location : {other.Url("/real"), "http://localhost:" + otherPort + "/real",
                                        "http://127.0.0.2:" + std::to_string(server.Port()) + "/real"}) {
        SCOPED_TRACE(location);
        HttpTestReply moved;
        moved.status = 302;
        moved.location = location;
        server.Set("/moved", moved);
        // Each refused redirect must leave the existing target exactly as it was.
        TempFolder::WriteBytes(target, "old");
        EXPECT_FALSE(g_Http.DownloadFile(server.Url("/moved"), target));
        EXPECT_EQ(TempFolder::ReadBytes(target), "old");
    }
    // Zero requests at the other server shows the redirect is refused before any connection to its
    // destination.
    EXPECT_EQ(other.Requests("/real"), 0);

    // HttpRedirectAllowed is checked on fixed URLs. From loopback http, only the same scheme, host
    // and port, or any https target, is followed. From https, only https is followed. Plain http
    // away from loopback is never followed, even to the same host, and other schemes are never
    // followed.
    const struct {
        const char *base, *target;
        bool followed;
    } rules[] = {
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
        {"http://127.0.0.1:8080/a", "https://updates.example.org/b", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b", false},
        {"http://127.0.0.1:8080/a", "http://updates.example.org/b", false},
        {"https://updates.example.org/a", "https://mirror.example.net/b", true},
        {"https://updates.example.org/a", "http://updates.example.org/b", false},
        {"http://updates.example.org/a", "http://updates.example.org/b", false},
        {"http://127.0.0.1:8080/a", "ftp://127.0.0.1:8080/b", false},
    };
    for (const auto& r : rules)
        EXPECT_EQ(HttpRedirectAllowed(r.base, r.target), r.followed) << r.base << " -> " << r.target;
}

TEST_F(HttpTest, FailedDownloadsLeaveNoFileAndKeepAnOldOne)
{
    HttpTestReply cutShort;
    cutShort.body = Pattern(5000);
    // The server stops after 4096 of the 5000 body bytes, so the client has to notice that the
    // body is incomplete.
    cutShort.sendLimit = 4096;
    server.Set("/short", cutShort);
    // An error status that carries a body must not be saved as if it were the file.
    HttpTestReply error;
    error.status = 500;
    error.body = "server error page";
    server.Set("/error", error);

    // The cases cover cut-off data, HTTP errors, a refused connection on port 1 and an empty URL.
    // Every one must return false and leave the folder empty, with no target and no partial file.
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"body cut short", server.Url("/short")},
        {"404 with a body", server.Url("/missing")},
        {"500 with a body", server.Url("/error")},
        {"nobody listening", "http://127.0.0.1:1/file"},
        {"no URL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(g_Http.DownloadFile(c.url, target));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(FilesIn(folder.Path()), 0u);
    }

    // With an existing target, a cut-short transfer must keep the old content and leave no partial
    // file beside it.
    TempFolder::WriteBytes(target, "old file");
    EXPECT_FALSE(g_Http.DownloadFile(server.Url("/short"), target));
    EXPECT_EQ(TempFolder::ReadBytes(target), "old file");
    EXPECT_EQ(FilesIn(folder.Path()), 1u);
}

TEST_F(HttpTest, ProgressThatRefusesCancelsAndDeletesTheFile)
{
    HttpTestReply reply;
    reply.body = Pattern(20000);
    server.Set("/file", reply);
    Progress progress;
    // refuseAt 0 stops the transfer at the first progress call. The 20000-byte body still had more
    // pieces to come, so exactly one recorded call shows the client stopped at once.
    progress.refuseAt = 0;
    EXPECT_FALSE(g_Http.DownloadFile(server.Url("/file"), target, &progress));
    EXPECT_EQ(progress.calls.size(), 1u);
    EXPECT_EQ(FilesIn(folder.Path()), 0u);
}

TEST_F(HttpTest, DownloadIntoAFolderThatDoesNotExistFails)
{
    server.Set("/file", HttpTestReply::Ok("x"));
    // A missing parent folder makes the download fail even though the server answers.
    EXPECT_FALSE(g_Http.DownloadFile(server.Url("/file"), folder.File("no/such/file")));
}

TEST_F(HttpTest, StalledServerEndsWithinTheTimeOut)
{
    HttpTestReply reply;
    reply.body = Pattern(1000);
    reply.sendLimit = 0;  // headers, then silence
    // Together with sendLimit 0, the server sends its headers and then keeps the connection open
    // without sending any body.
    reply.stall = true;
    server.Set("/stall", reply);
    XC_HttpLimits limits;
    limits.connectMs = 2000;
    // The stall allowances drop to 1 second, so both calls must give up well within the 20-second
    // check below.
    limits.replyStallSec = limits.downloadStallSec = 1;
    const XC_Http http(limits);
    const auto start = std::chrono::steady_clock::now();
    // data starts non-empty so the test can see that a failed GetToMemory leaves it untouched.
    std::vector<char> data{'k'};
    EXPECT_FALSE(http.DownloadFile(server.Url("/stall"), target));
    EXPECT_FALSE(http.GetToMemory(server.Url("/stall"), data));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(data, std::vector<char>{'k'});
    EXPECT_EQ(FilesIn(folder.Path()), 0u);
}

// A server that keeps a transfer alive with a byte every half second is never a stall; the total
// bound ends it, and a cancel ends it at once whatever the bounds.
TEST_F(HttpTest, TricklingServerEndsAtTheTotalBoundOrOnCancel)
{
    HttpTestReply reply = HttpTestReply::Ok(Pattern(1000));
    // One byte every 500 ms keeps the stall timer from ever expiring, and the 1000-byte body would
    // take about 500 seconds. Only the 2000 ms total bound can end these two calls.
    reply.trickleMs = 500;
    server.Set("/trickle", reply);
    XC_HttpLimits limits;
    limits.replyTotalMs = limits.downloadTotalMs = 2000;
    const XC_Http bounded(limits);
    std::vector<char> data{'k'};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bounded.GetToMemory(server.Url("/trickle"), data));
    EXPECT_FALSE(bounded.DownloadFile(server.Url("/trickle"), target));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(data, std::vector<char>{'k'});

    // The flag is shared with a second thread that sets it after 300 ms. Call 0 covers GetString
    // and call 1 covers DownloadFile, both on g_Http, whose bounds are not shortened here.
    std::atomic<bool> cancel{false};
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        cancel = false;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        start = std::chrono::steady_clock::now();
        if (call == 0)
            EXPECT_TRUE(g_Http.GetString(server.Url("/trickle"), &cancel).empty());
        else
            EXPECT_FALSE(g_Http.DownloadFile(server.Url("/trickle"), target, nullptr, &cancel));
        // Joining before the next iteration keeps this thread from setting cancel after the flag
        // has been reset for the next call.
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // Neither the bounded downloads nor the cancelled ones may leave a file.
    EXPECT_EQ(FilesIn(folder.Path()), 0u);
}

TEST_F(HttpTest, GetToMemoryAddsAZeroAndKeepsAtMostOneMebibyte)
{
    struct Case {
        std::size_t bodySize;
        bool ok;
        std::size_t kept;
    } cases[] = {{0, false, 0}, {10, true, 10}, {2 * 1048576, true, 1048576}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodySize);
        const std::string body = Pattern(c.bodySize);
        server.Set("/data", HttpTestReply::Ok(body));
        std::vector<char> data{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};
        const std::vector<char> before = data;
        ASSERT_EQ(g_Http.GetToMemory(server.Url("/data"), data), c.ok);
        if (!c.ok) {
            EXPECT_EQ(data, before);
            continue;
        }
        ASSERT_EQ(data.size(), c.kept + 1);
        EXPECT_EQ(data.back(), '\0');
        EXPECT_EQ(std::string(data.data(), c.kept), body.substr(0, c.kept));
    }
}

TEST_F(HttpTest, GetStringStopsAtZeroAndFailsOnErrors)
{
    // The 14-byte body has a zero byte after its first 9 characters, and GetString returns only
    // the text before it.
    server.Set("/text", HttpTestReply::Ok(std::string("Ver=V1.60\0rest", 14)));
    EXPECT_EQ(g_Http.GetString(server.Url("/text")), "Ver=V1.60");
    EXPECT_EQ(g_Http.GetString(server.Url("/missing")), "");
    HttpTestReply cutShort;
    cutShort.body = "<Ver>V1.60</Ver>";
    // Only 5 of the 16 bytes arrive, and an incomplete reply gives an empty string rather than the
    // part that arrived.
    cutShort.sendLimit = 5;
    server.Set("/short", cutShort);
    EXPECT_EQ(g_Http.GetString(server.Url("/short")), "");
}

// Restores CORVANE_UPDATE_URL after a test that sets it.
class UpdateServerTest : public ::testing::Test {
protected:
    // Saves the variable's value, if it is set, so TearDown can restore exactly what the
    // environment had, including its absence.
    void SetUp() override
    {
        if (const char* old = std::getenv("CORVANE_UPDATE_URL"))
            m_Old = old;
    }
    void TearDown() override
    {
        if (m_Old)
            ::setenv("CORVANE_UPDATE_URL", m_Old->c_str(), 1);
        else
            ::unsetenv("CORVANE_UPDATE_URL");
    }

private:
    // Stays empty when the variable was unset before the test; TearDown then unsets it again.
    std::optional<std::string> m_Old;
};

TEST_F(UpdateServerTest, BuiltInBaseIsHttpsAndTheEnvironmentOverridesIt)
{
    ::unsetenv("CORVANE_UPDATE_URL");
    // With the variable unset the built-in base is used. XF_UpdateServerUrl joins the base and the
    // path with a single slash.
    const std::string builtIn = XF_UpdateServerBase();
    EXPECT_TRUE(builtIn.starts_with("https://")) << builtIn;
    EXPECT_EQ(XF_UpdateServerUrl("update/corvane/update.xml"), builtIn + "/update/corvane/update.xml");

    ::setenv("CORVANE_UPDATE_URL", "", 1);
    // An empty value counts the same as an unset one.
    EXPECT_EQ(XF_UpdateServerBase(), builtIn);

    // A trailing "/" is not doubled.
    ::setenv("CORVANE_UPDATE_URL", "https://mirror.example.org/laser/", 1);
    EXPECT_EQ(XF_UpdateServerUrl("update/corvane/update.zip"),
              "https://mirror.example.org/laser/update/corvane/update.zip");

    ::setenv("CORVANE_UPDATE_URL", "http://mirror.example.org", 1);
    // A plain http base that is not loopback is refused, and XF_UpdateServerUrl then returns an
    // empty string instead of a URL.
    EXPECT_EQ(XF_UpdateServerUrl("update/corvane/update.zip"), "");
}

TEST_F(UpdateServerTest, PlainHttpOnlyToALoopbackAddress)
{
    const struct {
        const char* base;
        bool trusted;
    } cases[] = {
        {"https://update.corvane.net", true},
        {"HTTPS://Update.Corvane.Net:8443/x", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://localhost:99/path", true},
        {"http://[::1]:8080", true},
        {"http://update.corvane.net", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://[::2]", false},
        {"ftp://127.0.0.1", false},
        {"file:///tmp/update", false},
        {"https://", false},
        {"https://host name", false},
        {"127.0.0.1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XF_IsTrustedUpdateBase(c.base), c.trusted) << c.base;
}

TEST_F(UpdateServerTest, RequestsGoToTheOverriddenLoopbackServer)
{
    HttpTestServer server;
    server.Set("/update/corvane/update.xml", HttpTestReply::Ok("<xml/>"));
    ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1);
    EXPECT_EQ(g_Http.GetString(XF_UpdateServerUrl("update/corvane/update.xml")), "<xml/>");
    EXPECT_EQ(server.Requests("/update/corvane/update.xml"), 1);
}

TEST(Base64, LinesOfSixtyFourWithCrLf)
{
    struct Case {
        std::string in;
        std::size_t length;
    } cases[] = {{"", 0}, {"Man", 6}, {std::string(48, 'a'), 66}, {std::string(49, 'a'), 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        const auto* in = reinterpret_cast<const unsigned char*>(c.in.data());
        std::size_t needed = 0;
        // A null output buffer only asks for the needed size and still returns 0.
        EXPECT_EQ(XF_Base64Encode(in, c.in.size(), nullptr, &needed), 0);
        EXPECT_EQ(needed, c.length);
        // Five spare '#' bytes past the needed length must stay untouched, so the encoder writes
        // no terminator or extra byte.
        std::string out(needed + 5, '#');
        std::size_t length = out.size();
        EXPECT_EQ(XF_Base64Encode(in, c.in.size(), out.data(), &length), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out.substr(length), "#####");
    }
    std::string out(16, '#');
    std::size_t length = out.size();
    XF_Base64Encode(reinterpret_cast<const unsigned char*>("Man"), 3, out.data(), &length);
    EXPECT_EQ(out.substr(0, length), "TWFu\r\n");
    const std::string fortyNine(49, 'a');
    std::string wrapped(72, '#');
    length = wrapped.size();
    XF_Base64Encode(reinterpret_cast<const unsigned char*>(fortyNine.data()), 49, wrapped.data(), &length);
    // Offsets 60 to 69 hold the last 4 characters of the 64-character first line, its CRLF, and
    // then the 4-character second line ending in padding.
    EXPECT_EQ(wrapped.substr(60, 10), "YWFh\r\nYQ==");
    EXPECT_EQ(wrapped.substr(70), "\r\n");

    // A 5-byte buffer is too small for 6 bytes. The call returns -1 and reports the needed size
    // through the same pointer.
    std::size_t small = 5;
    EXPECT_EQ(XF_Base64Encode(reinterpret_cast<const unsigned char*>("Man"), 3, out.data(), &small), -1);
    EXPECT_EQ(small, 6u);
}

}  // namespace
