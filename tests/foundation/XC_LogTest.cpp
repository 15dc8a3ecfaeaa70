/*
 * Tests XC_Log, which writes to a file named after the program path given to XF_SetAppFile, with
 * the extension replaced by .log. A new log starts with the text from XC_ComputerInfo::HeaderText.
 * Each entry is a CRLF, a stamp from a replaceable local-time source, " >> " and the text. Other
 * tests cover the header format, moving a full log aside, concurrent writers, and a debug trace
 * that prints to stderr only when an environment variable is set.
 */
#include "XC_ComputerInfo.h"
#include "XC_DebugTrace.h"
#include "XC_Log.h"
#include "XF_Path.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::tm FixedTime()
{
    std::tm t {};
    t.tm_year = 2025 - 1900;
    // tm_mon counts from 0, so 1 is the second month, matching the "-02-" in the expected stamps.
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 0;
    return t;
}

// SettableTime is a plain function that returns this global, so each case can change the time the
// log sees.
std::tm g_Time;
std::tm SettableTime() { return g_Time; }

// A log writing beside a program "corvane" in its own folder, at a fixed time.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program path is set before any write, so the log is created in this test's folder.
        // TearDown clears the path so later tests do not write here.
        XF_SetAppFile(m_Dir.File("corvane"));
        m_Log.SetLocalTimeSource(FixedTime);
    }
    void TearDown() override { XF_SetAppFile(""); }

    std::string LogPath() const { return m_Dir.File("corvane.log"); }
    // The header is built again here and must equal what XC_Log wrote, so the machine details must
    // not change during a test.
    std::string Header() const { return XC_ComputerInfo().HeaderText(); }

    TempFolder m_Dir;
    XC_Log m_Log;
};

} // namespace

TEST(XF_LogFileName, ReplacesOnlyTheExtensionOfTheFileName)
{
    struct Case {
        const char *program, *log;
    } cases[] = {
        {"/opt/corvane-1.6/corvane", "/opt/corvane-1.6/corvane.log"},
        {"/opt/app/corvane.exe", "/opt/app/corvane.log"},
        {"/a.b/c.d.e", "/a.b/c.d.log"},
        {"/home/u/.hidden", "/home/u/.hidden.log"},
        {"corvane", "corvane.log"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XF_LogFileName(c.program), c.log) << c.program;
}

TEST(XC_ComputerInfo, HeaderIsFiveLabelledLinesAndMemoryHasItsTwoForms)
{
    // The Empty tag builds the object without reading the machine, so every field is filled in by
    // hand below.
    XC_ComputerInfo info {XC_ComputerInfo::Empty {}};
    info.m_ComputerName = "bench";
    info.m_ProcessorVendor = "GenuineIntel";
    info.m_ProcessorName = "Intel(R) Core(TM) i5";
    info.m_ProcessorCount = 4;
    info.m_MemoryText = "7.66 GB";
    info.m_DiskName = "Samsung SSD 870";
    info.m_OSText = "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64";
    // Each label is padded to 15 columns and followed by ": ". The CPU line joins the vendor, the
    // name, and "X" followed by the processor count.
    EXPECT_EQ(info.HeaderText(), "Computer Name  : bench\r\n"
                                 "CPU            : GenuineIntel Intel(R) Core(TM) i5 X4\r\n"
                                 "Memory         : 7.66 GB\r\n"
                                 "Hard Disk      : Samsung SSD 870\r\n"
                                 "OS Version     : Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64\r\n");

    struct Case {
        uint32_t mb;
        const char *text;
    } cases[] = {{0, "0 MB"}, {512, "512 MB"}, {1024, "1024 MB"}, {1025, "1.00 GB"}, {2048, "2.00 GB"}, {7843, "7.66 GB"}};
    for (const Case &c : cases)
        EXPECT_EQ(XC_ComputerInfo::MemoryText(c.mb), c.text) << c.mb;

    XC_ComputerInfo real;
    EXPECT_GE(real.m_ProcessorCount, 1);
    EXPECT_GT(real.m_MemoryMB, 0u);
    EXPECT_FALSE(real.m_ComputerName.empty());
    EXPECT_FALSE(real.m_OSText.empty());
    // The first LF comes directly after the first CR, so header lines end in CRLF.
    EXPECT_EQ(real.HeaderText().find('\n'), real.HeaderText().find("\r\n") + 1);
}

TEST(XC_Log, EntryStampHasTheFourDigitYearAndTwoDigitFields)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char *stamp;
    } cases[] = {
        {2025, 2, 3, 9, 5, 0, "\r\n2025-02-03 09:05:00 >> "},
        {1999, 12, 31, 23, 59, 59, "\r\n1999-12-31 23:59:59 >> "},
        {2026, 1, 1, 0, 0, 0, "\r\n2026-01-01 00:00:00 >> "},
    };
    TempFolder dir;
    XF_SetAppFile(dir.File("corvane"));
    XC_Log log;
    log.SetLocalTimeSource(SettableTime);
    std::string expected = XC_ComputerInfo().HeaderText();
    // One log gets three entries at three different times. The stamp always has a four-digit year
    // and zero-padded fields.
    for (const Case &c : cases) {
        g_Time = std::tm {};
        g_Time.tm_year = c.year - 1900;
        g_Time.tm_mon = c.month - 1;
        g_Time.tm_mday = c.day;
        g_Time.tm_hour = c.hour;
        g_Time.tm_min = c.minute;
        g_Time.tm_sec = c.second;
        ASSERT_TRUE(log.Printf("%s", "x"));
        expected += std::string(c.stamp) + "x";
    }
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("corvane.log")), expected);
    XF_SetAppFile("");
}

TEST_F(LogTest, NewLogIsTheHeaderThenEntriesEachAfterCrLf)
{
    EXPECT_TRUE(m_Log.Printf("%s", "hi"));
    EXPECT_EQ(m_Log.GetFileName(), LogPath());
    // A CRLF inside the formatted text is written unchanged within the entry.
    EXPECT_TRUE(m_Log.Printf("n=%d %s", 5, "two\r\nlines"));
    // Write takes a length: with "raw%s" and 4, only the first four characters are logged, without
    // formatting.
    EXPECT_TRUE(m_Log.Write("raw%s", 4));
    EXPECT_EQ(TempFolder::ReadBytes(LogPath()), Header() + "\r\n2025-02-03 09:05:00 >> hi"
                                                           "\r\n2025-02-03 09:05:00 >> n=5 two\r\nlines"
                                                           "\r\n2025-02-03 09:05:00 >> raw%");
}

TEST_F(LogTest, EmptyEntriesAndLongEntries)
{
    // Formats to nothing: false, no file.
    EXPECT_FALSE(m_Log.Printf("%s", ""));
    EXPECT_FALSE(fs::exists(LogPath()));
    // Length 0: the file is made with its header, no entry.
    EXPECT_TRUE(m_Log.Write("ignored", 0));
    // A null text with a nonzero length also succeeds and adds nothing.
    EXPECT_TRUE(m_Log.Write(nullptr, 5));
    EXPECT_EQ(TempFolder::ReadBytes(LogPath()), Header());
    // A long entry is written whole, never dropped.
    std::string longText(100000, 'L');
    EXPECT_TRUE(m_Log.Printf("%s", longText.c_str()));
    EXPECT_EQ(TempFolder::ReadBytes(LogPath()), Header() + "\r\n2025-02-03 09:05:00 >> " + longText);
}

TEST_F(LogTest, FullLogMovesAsideOnlyWhenStrictlyAboveTheLimit)
{
    // A full log is moved to a name made by adding ".more.log" to the whole log file name.
    const std::string more = LogPath() + ".more.log";
    for (uint64_t size : {XC_Log::kSizeLimit, XC_Log::kSizeLimit + 1}) {
        SCOPED_TRACE(size);
        XC_Log log;
        log.SetLocalTimeSource(FixedTime);
        TempFolder::WriteBytes(more, "older");
        TempFolder::WriteBytes(LogPath(), "");
        // truncate extends the file with zeros, so the test does not have to write kSizeLimit
        // bytes itself. At exactly kSizeLimit the entry is appended in place. One byte more moves
        // the old log over the "older" file and starts a new log with the header.
        ASSERT_EQ(truncate(LogPath().c_str(), static_cast<off_t>(size)), 0);
        ASSERT_TRUE(log.Printf("%s", "next"));
        const std::string entry = "\r\n2025-02-03 09:05:00 >> next";
        if (size == XC_Log::kSizeLimit) {
            EXPECT_EQ(fs::file_size(LogPath()), size + entry.size());
            EXPECT_EQ(TempFolder::ReadBytes(more), "older");
        } else {
            EXPECT_EQ(TempFolder::ReadBytes(LogPath()), Header() + entry);
            EXPECT_EQ(fs::file_size(more), size);
        }
    }
}

TEST_F(LogTest, LogThatCannotBeMovedAsideKeepsGrowing)
{
    const std::string more = LogPath() + ".more.log";
    fs::create_directory(more); // rename of a file over a non-empty folder fails
    TempFolder::WriteBytes(more + "/keep", "k");
    TempFolder::WriteBytes(LogPath(), "");
    // Over the limit, the move is tried and fails, so the entry is appended to the oversized file.
    ASSERT_EQ(truncate(LogPath().c_str(), static_cast<off_t>(XC_Log::kSizeLimit + 1)), 0);
    EXPECT_TRUE(m_Log.Printf("%s", "still here"));
    EXPECT_EQ(fs::file_size(LogPath()), XC_Log::kSizeLimit + 1 + std::string("\r\n2025-02-03 09:05:00 >> still here").size());
}

TEST_F(LogTest, FolderThatCannotBeWrittenGivesFalse)
{
    // The program path points into a folder that does not exist, so the log file cannot be
    // created.
    XF_SetAppFile(m_Dir.File("missing/corvane"));
    EXPECT_FALSE(m_Log.Printf("%s", "lost"));
}

TEST_F(LogTest, ThreadsLoggingAtOnceWriteWholeEntries)
{
    // 8 threads x 500 entries = 4000 entries, and each must appear exactly once, whole and behind
    // its own stamp.
    constexpr int kThreads = 8, kEntries = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEntries; ++i)
                m_Log.Printf("thread %d entry %d %s", t, i, "payload-payload-payload-payload");
        });
    for (auto &thread : threads)
        thread.join();

    std::string text = TempFolder::ReadBytes(LogPath());
    ASSERT_EQ(text.compare(0, Header().size(), Header()), 0);
    const std::string stamp = "\r\n2025-02-03 09:05:00 >> ";
    std::set<std::pair<int, int>> seen;
    // Splits the file at each stamp. An entry broken up by another thread would fail the stamp
    // check, the sscanf or the payload comparison.
    size_t at = Header().size();
    while (at < text.size()) {
        ASSERT_EQ(text.compare(at, stamp.size(), stamp), 0) << "at " << at;
        size_t next = text.find(stamp, at + stamp.size());
        std::string entry = text.substr(at + stamp.size(), (next == std::string::npos ? text.size() : next) - at - stamp.size());
        int t = -1, i = -1;
        char tail[64] = {};
        ASSERT_EQ(sscanf(entry.c_str(), "thread %d entry %d %63s", &t, &i, tail), 3) << entry;
        EXPECT_STREQ(tail, "payload-payload-payload-payload");
        // A repeated (t, i) pair would mean an entry was written twice.
        EXPECT_TRUE(seen.emplace(t, i).second) << entry;
        at = next == std::string::npos ? text.size() : next;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEntries));
}

TEST(XC_DebugTrace, WritesToStderrOnlyWhenAskedFor)
{
    // Without the variable, Print writes nothing.
    unsetenv("CORVANE_DEBUG");
    ::testing::internal::CaptureStderr();
    g_DebugTrace.Print("%s", "quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    setenv("CORVANE_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    g_DebugTrace.Print("port %s at %d", "ttyUSB0", 115200);
    g_DebugTrace.Print("%s", "");
    g_DebugTrace.Print("%s", std::string(3000, 'x').c_str());
    // A format that produces nothing prints a failure line instead. A 3000-character text is cut
    // to 2047 characters, and each message ends in LF.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "port ttyUSB0 at 115200\nDebug Print Fail!!!\n" + std::string(2047, 'x') + "\n");
    // Unset again so that later tests run without trace output.
    unsetenv("CORVANE_DEBUG");
}
