// The update jobs against a loopback server: what each reply leaves beside the program.
#include "HttpTestServer.h"
#include "MC_Update.h"
#include "TempFolder.h"
#include "XC_MD5.h"
#include "XC_Xml.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string Running = "V1.60.0.285";

std::string Md5(const std::string &bytes)
{
    XC_MD5 md5;
    md5.HashString(bytes);
    return md5.DigestText();
}

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Reply(const std::map<std::string, std::string> &values)
{
    XC_Xml doc;
    for (const auto &[key, value] : values)
        doc.SetValue(key, value);
    return doc.GetDoc();
}

std::set<std::string> FilesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class UpdateServer : public ::testing::Test
{
protected:
    // The overwrite flag of 1 replaces any value the variable already has, so each test's
    // MC_Update reaches this test's server.
    void SetUp() override { ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1); }
    // Unset after each test, so a later test that never sets the variable cannot reach a port that
    // is no longer served.
    void TearDown() override { ::unsetenv("CORVANE_UPDATE_URL"); }

    HttpTestServer server;
    TempFolder app;
    // The archive begins with the zip local-file signature, followed by filler. Its size is what
    // shortBody announces 100 bytes beyond.
    const std::string archive = std::string("PK\3\4 new program ") + std::string(9000, 'z');
    const std::string installer = std::string("#!/bin/sh\necho setup\n") + std::string(5000, '#');
};

TEST_F(UpdateServer, CheckUpdateTable)
{
    // What the application folder holds before the check runs.
    enum Before { Nothing, OldArchive, ArchiveFolder };
    struct Case {
        const char *name;
        std::string reply;   // empty: update.xml answers 404
        HttpTestReply zip;
        Before before;
        MC_Update::Result result;
        std::set<std::string> files;
        bool downloads;
    };
    HttpTestReply good = HttpTestReply::Ok(archive);
    HttpTestReply shortBody = good;
    // Same body, but the announced length is 100 bytes more than is sent, so the transfer ends
    // short of its length.
    shortBody.announcedLength = static_cast<long long>(archive.size()) + 100;
    // The ZipMD5 of the "archive 404" case is the digest of this HTML body. A mismatch therefore
    // cannot explain that case's result, and only the 404 status can.
    HttpTestReply missing;
    missing.status = 404;
    missing.body = "<html>not found</html>";
    const std::string digest = Md5(archive);
    // Each row gives the list reply, the archive reply, the folder's prior state, the expected
    // result, the exact names left in the folder, and whether the archive was requested. No row
    // leaves update.tmp behind. A refused download (wrong digest, short body, folder in the way)
    // leaves no new update.zip, while any previous one stays.
    const Case cases[] = {
        {"same version", Reply({{"Ver", Running}, {"ZipMD5", digest}}), good, Nothing, MC_Update::LastVersion, {}, false},
        {"lower version", Reply({{"Ver", "V1.59.9.999"}, {"ZipMD5", digest}}), good, Nothing, MC_Update::LastVersion, {},
         false},
        {"version not a number", Reply({{"Ver", "V1.61.beta"}, {"ZipMD5", digest}}), good, Nothing, MC_Update::UnreadableList, {},
         false},
        {"missing digest", Reply({{"Ver", "V1.60.0.286"}}), good, Nothing, MC_Update::UnreadableList, {}, false},
        {"missing version", Reply({{"ZipMD5", digest}}), good, Nothing, MC_Update::UnreadableList, {}, false},
        {"list 404", "", good, Nothing, MC_Update::ServerRefused, {}, false},
        {"list not XML", "<html><body>Welcome", good, Nothing, MC_Update::UnreadableList, {}, false},
        {"wrong digest", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", Md5("other")}}), good, Nothing, MC_Update::DigestMismatch, {},
         true},
        {"lower-case digest", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", Lower(digest)}}), good, Nothing,
         MC_Update::Stored, {"update.zip"}, true},
        {"good update", Reply({{"Ver", "V1.61"}, {"ZipMD5", digest}}), good, Nothing, MC_Update::Stored, {"update.zip"},
         true},
        {"update.zip already present", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", digest}}), good, OldArchive,
         MC_Update::Stored, {"update.zip"}, true},
        {"update.zip is a folder", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", digest}}), good, ArchiveFolder,
         MC_Update::Failed, {"update.zip"}, true},
        {"body shorter than its length", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", digest}}), shortBody, OldArchive,
         MC_Update::Failed, {"update.zip"}, true},
        {"archive 404", Reply({{"Ver", "V1.60.0.286"}, {"ZipMD5", Md5(missing.body)}}), missing, Nothing,
         MC_Update::ServerRefused, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, since a previous case may have left update.zip as a directory.
        for (const auto &entry : fs::directory_iterator(app.Path()))
            fs::remove_all(entry.path());
        if (c.before == OldArchive)
            TempFolder::WriteBytes(app.File("update.zip"), "old archive");
        if (c.before == ArchiveFolder)
            fs::create_directory(app.File("update.zip"));
        if (c.reply.empty()) {
            HttpTestReply none;
            none.status = 404;
            server.Set("/update/corvane/update.xml", none);
        } else {
            server.Set("/update/corvane/update.xml", HttpTestReply::Ok(c.reply));
        }
        server.Set("/update/corvane/update.zip", c.zip);
        // Request counts add up over all cases, so each case compares against the count taken
        // before its own check.
        const int requestsBefore = server.Requests("/update/corvane/update.zip");

        // A fresh MC_Update for each case, so HttpStatus cannot carry over from an earlier case.
        const MC_Update update(app.Path());
        EXPECT_EQ(update.CheckUpdate("update.tmp", Running, nullptr), c.result);
        // In this table ServerRefused comes only from a 404, on either the list or the archive.
        if (c.result == MC_Update::ServerRefused) {
            EXPECT_EQ(update.HttpStatus(), 404);
        }
        EXPECT_EQ(FilesIn(app.Path()), c.files);
        EXPECT_EQ(server.Requests("/update/corvane/update.zip") - requestsBefore, c.downloads ? 1 : 0);
        // Stored means the archive replaced any old file byte for byte. With any other result, an
        // old archive is left exactly as it was.
        if (c.result == MC_Update::Stored) {
            EXPECT_EQ(TempFolder::ReadBytes(app.File("update.zip")), archive);
        } else if (c.before == OldArchive) {
            EXPECT_EQ(TempFolder::ReadBytes(app.File("update.zip")), "old archive");
        }
    }
}

TEST_F(UpdateServer, NoServerIsNoConnection)
{
    std::string gone;
    {
        HttpTestServer ended;
        gone = ended.Url("");
    }
    ::setenv("CORVANE_UPDATE_URL", gone.c_str(), 1);
    const MC_Update update(app.Path());
    EXPECT_EQ(update.CheckUpdate("update.tmp", Running, nullptr), MC_Update::NoConnection);
    // No reply arrived, so there is no status to report.
    EXPECT_EQ(update.HttpStatus(), 0);
    // The installer job fails the same way and creates no target file.
    EXPECT_EQ(update.DownloadInstaller(app.File("SetupLaser"), nullptr), MC_Update::NoConnection);
    EXPECT_TRUE(FilesIn(app.Path()).empty());
}

TEST_F(UpdateServer, AStalledServerFailsWithinItsBound)
{
    server.Set("/update/corvane/update.xml", HttpTestReply::Ok(Reply({{"Ver", "V2"}, {"ZipMD5", Md5(archive)}})));
    HttpTestReply stall = HttpTestReply::Ok(archive);
    // The server sends 100 bytes, then holds the connection open without sending more.
    stall.sendLimit = 100;
    stall.stall = true;
    server.Set("/update/corvane/update.zip", stall);
    // The stall bound is 1 s and the whole download is bounded at 5 s. The 20 s check below leaves
    // slack for a slow machine.
    XC_HttpLimits limits;
    limits.connectMs = 2000;
    limits.downloadStallSec = 1;
    limits.downloadTotalMs = 5000;
    const XC_Http quick(limits);
    const auto start = std::chrono::steady_clock::now();
    // The result is Failed rather than NoConnection because the connection was made. The custom
    // XC_Http is passed in place of the default one.
    EXPECT_EQ(MC_Update(app.Path(), quick).CheckUpdate("update15.tmp", Running, nullptr), MC_Update::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The partial transfer leaves neither its temporary file nor an update.zip.
    EXPECT_TRUE(FilesIn(app.Path()).empty());
}

TEST_F(UpdateServer, AnUntrustedServerIsNeverAsked)
{
    ::setenv("CORVANE_UPDATE_URL", ("http://localhost.example:" + std::to_string(server.Port())).c_str(), 1);
    // The host localhost.example is used with the live server's port. Both jobs report
    // NoConnection, and the request count shows nothing reached the server.
    EXPECT_EQ(MC_Update(app.Path()).CheckUpdate("update.tmp", Running, nullptr), MC_Update::NoConnection);
    EXPECT_EQ(MC_Update(app.Path()).DownloadInstaller(app.File("SetupLaser"), nullptr), MC_Update::NoConnection);
    EXPECT_EQ(server.Requests("/update/corvane/update.xml"), 0);
}

// A redirect to where the program does not follow is told apart from a list that cannot be read.
TEST_F(UpdateServer, ARefusedRedirectIsSaidAsSuch)
{
    // A second loopback server on its own port; the redirect targets point at it.
    HttpTestServer other;
    other.Set("/update.xml", HttpTestReply::Ok(Reply({{"Ver", "V1.61"}, {"ZipMD5", Md5(archive)}})));
    other.Set("/update.zip", HttpTestReply::Ok(archive));
    // Builds a 302 reply whose Location header carries the given URL.
    auto moved = [](const std::string &to) {
        HttpTestReply reply;
        reply.status = 302;
        reply.location = to;
        return reply;
    };
    const std::string list = Reply({{"Ver", "V1.61"}, {"ZipMD5", Md5(archive)}});
    const struct {
        const char *name;
        HttpTestReply reply, zip;
        MC_Update::Result result;
    } cases[] = {
        {"list sent to another plain http server", moved(other.Url("/update.xml")), HttpTestReply::Ok(archive),
         MC_Update::Redirected},
        {"archive sent to another plain http server", HttpTestReply::Ok(list), moved(other.Url("/update.zip")),
         MC_Update::Redirected},
        {"list moved on the same server", moved(server.Url("/elsewhere.xml")), HttpTestReply::Ok(archive),
         MC_Update::Stored},
    };
    // The same-server redirect lands on this path. It holds a readable list, so that case goes on
    // to store the archive.
    server.Set("/elsewhere.xml", HttpTestReply::Ok(list));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the archive from the previous case; fs::remove does nothing when the file is
        // absent.
        fs::remove(app.File("update.zip"));
        server.Set("/update/corvane/update.xml", c.reply);
        server.Set("/update/corvane/update.zip", c.zip);
        const MC_Update update(app.Path());
        EXPECT_EQ(update.CheckUpdate("update.tmp", Running, nullptr), c.result);
        if (c.result == MC_Update::Redirected) {
            EXPECT_EQ(update.HttpStatus(), 302);
        }
        EXPECT_EQ(FilesIn(app.Path()), (c.result == MC_Update::Stored ? std::set<std::string>{"update.zip"}
                                                                      : std::set<std::string>{}));
    }
    // The second server saw no request in any case, so the refused redirects were never followed.
    EXPECT_EQ(other.Requests("/update.xml") + other.Requests("/update.zip"), 0);
}

TEST_F(UpdateServer, InstallerIsSavedExecutableOnlyWhenItsDigestMatches)
{
    TempFolder desktop;
    server.Set("/update/corvane/Setup.exe", HttpTestReply::Ok(installer));
    // The installer goes to a folder outside the application folder.
    const std::string target = desktop.File("SetupLaser");
    const struct {
        const char *name;
        std::string digest;
        MC_Update::Result result;
    } cases[] = {
        {"nothing offered", "", MC_Update::NothingOffered},
        {"wrong digest", Md5("x"), MC_Update::DigestMismatch},
        {"good", Md5(installer), MC_Update::Stored},
        {"good again over the first", Lower(Md5(installer)), MC_Update::Stored},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty SetupMD5 gives NothingOffered. The last row's lower-case digest is accepted and
        // overwrites the file stored by the row before it.
        server.Set("/update/corvane/update.xml",
                   HttpTestReply::Ok(Reply({{"SetupMD5", c.digest}, {"Ver", "V0.1"}, {"SizeSetup", "5022"}})));
        EXPECT_EQ(MC_Update(app.Path()).DownloadInstaller(target, nullptr), c.result);
        EXPECT_TRUE(FilesIn(app.Path()).empty()) << "setup.tmp left behind";
        const bool saved = c.result == MC_Update::Stored;
        // ASSERT, so the checks that follow never read a file that does not exist.
        ASSERT_EQ(fs::exists(target), saved);
        if (saved) {
            EXPECT_EQ(TempFolder::ReadBytes(target), installer);
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            // Only the permission bits are compared: the stored installer must be executable, mode
            // 0755.
            EXPECT_EQ(st.st_mode & 0777, 0755u);
        }
    }
}

TEST(MC_UpdateMove, AcrossFileSystemsCopiesAndDeletes)
{
    TempFolder target;
    // mkstemp replaces the X's in place, which is why a writable std::string buffer is used.
    std::string source = "/dev/shm/corvane-move-XXXXXX";
    const int fd = ::mkstemp(source.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(source.c_str(), &a), 0);
    ASSERT_EQ(::stat(target.Path().c_str(), &b), 0);
    // Equal st_dev values mean the move would be a plain rename and the copy path would not run,
    // so the test skips.
    if (a.st_dev == b.st_dev) {
        ::unlink(source.c_str());
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    TempFolder::WriteBytes(source, "installer");
    ::chmod(source.c_str(), 0755);
    TempFolder::WriteBytes(target.File("SetupLaser"), "old");
    ASSERT_TRUE(MC_Update::MoveReplacing(source, target.File("SetupLaser")));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(TempFolder::ReadBytes(target.File("SetupLaser")), "installer");
    struct stat c {};
    ::stat(target.File("SetupLaser").c_str(), &c);
    EXPECT_EQ(c.st_mode & 0777, 0755u);
    // Only the moved file remains: neither the old file nor any temporary copy is left.
    EXPECT_EQ(FilesIn(target.Path()), std::set<std::string>{"SetupLaser"});
}

// CompareVersions returns -1, 0 or 1, or nullopt when either side is unreadable. The leading V is
// optional, and fields compare as numbers. Missing trailing fields count as zero. Empty fields,
// spaces, signs and values too large to hold give nullopt.
TEST(MC_UpdateVersions, NumericOrder)
{
    const struct {
        const char *a, *b;
        std::optional<int> order;
    } cases[] = {
        {"V1.60.0.285", "V1.60.0.285", 0},
        {"V1.60.0.286", "V1.60.0.285", 1},
        {"V1.60.0.1000", "V1.60.0.999", 1}, // not text order
        {"V1.9", "V1.10", -1},
        {"V1.60", "V1.60.0.0", 0},
        {"1.61", "V1.60.0.285", 1},
        {"V2", "V10", -1},
        {"", "V1", std::nullopt},
        {"V", "V1", std::nullopt},
        {"V1..2", "V1", std::nullopt},
        {"V1.2 ", "V1", std::nullopt},
        {"V-1", "V1", std::nullopt},
        {"V99999999999999999999", "V1", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MC_Update::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// CountConnectionDay returns whether to ask. It raises count whenever today differs from last,
// even for an earlier day, then stores today in last. In these rows it asks while count is 0 or
// 15.
TEST(MC_UpdateDays, ConnectionDayTable)
{
    // Each row is one connection, in order, carrying the count and the last day on.
    const struct {
        const char *today;
        int count;
        bool ask;
    } rows[] = {
        {"2026-12-1", 0, true},   // first day of use
        {"2026-12-1", 0, true},   // every connection on the first day asks
        {"2026-12-2", 1, false},  // a new day
        {"2026-12-2", 1, false},
        {"2026-11-30", 2, false}, // the clock set back still counts as a new day
        {"2026-12-3", 3, false},
    };
    int count = 0;
    std::string last;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.today);
        EXPECT_EQ(MC_Update::CountConnectionDay(r.today, count, last), r.ask);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(last, r.today);
    }
    // The fifteenth connection day after the first asks, on each of its connections, and the next does not.
    count = 14;
    // last is the day from the final row, so this day is new: count goes from 14 to 15 and the
    // check asks.
    EXPECT_TRUE(MC_Update::CountConnectionDay("2026-12-20", count, last));
    EXPECT_EQ(count, 15);
    EXPECT_TRUE(MC_Update::CountConnectionDay("2026-12-20", count, last));
    EXPECT_FALSE(MC_Update::CountConnectionDay("2026-12-21", count, last));
    EXPECT_EQ(count, 16);
    // DayText writes the month and day without zero padding.
    EXPECT_EQ(MC_Update::DayText(2026, 3, 7), "2026-3-7");
}

// With total 0 the text shows kilobytes, so 4096 becomes 4 KB. Otherwise it shows a percent
// rounded down, so 3999999999 of 4000000000 gives 99%. When done equals total it shows megabytes,
// so 1572864 / 1048576 gives 1.5 MB.
TEST(MC_UpdateProgress, Texts)
{
    const struct {
        std::uint64_t done, total;
        const char *text;
    } cases[] = {
        {4096, 0, "Downloading new version ... 4 KB"},  // no length announced
        {50000000, 100000000, "Downloading new version ... 50%"},
        {3999999999u, 4000000000u, "Downloading new version ... 99%"}, // done x 100 needs 64 bits
        {1572864, 1572864, "Downloading new version ... 1.5 MB"},   // the last piece
    };
    for (const auto &c : cases)
        EXPECT_EQ(MC_Update::ProgressText("Downloading new version", c.done, c.total), c.text);
}

} // namespace
