/*
 * Tests the folder listing: wildcard patterns that match names without regard to case, results
 * sorted without regard to case, include and exclude attribute masks, and per-entry values read
 * back by section name such as F00, F01. The fixture fills a temporary folder with files, a
 * dot-named file and a subfolder before each test.
 */
#include "XC_FileList.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const XC_FileList &list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetName(i));
    return names;
}

// {a.nc (10 bytes), b.NC, c.ncc, Makefile, .hidden, old/}
class FileListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The only file with content, so its size of 10 bytes can be checked.
        TempFolder::WriteBytes(m_Dir.File("a.nc"), "0123456789");
        for (const char *name : {"b.NC", "c.ncc", "Makefile", ".hidden"})
            TempFolder::WriteBytes(m_Dir.File(name), "");
        fs::create_directory(m_Dir.File("old"));
    }
    TempFolder m_Dir;
};

} // namespace

TEST_F(FileListTest, ListsMatchingEntriesSortedWithoutRegardToCase)
{
    struct Case {
        const char *pattern;
        int include, exclude;
        std::vector<std::string> names;
    } cases[] = {
        {"*.nc", 0, 0, {"a.nc", "b.NC"}},
        {"*.*", 0, 0, {".hidden", "a.nc", "b.NC", "c.ncc", "Makefile", "old"}},
        {"*", 0, 0, {".hidden", "a.nc", "b.NC", "c.ncc", "Makefile", "old"}},
        {"Makefile.*", 0, 0, {"Makefile"}},
        {"*.*", XC_FileList::kDirectory, 0, {"old"}},
        {"*.*", 0, XC_FileList::kHidden | XC_FileList::kDirectory, {"a.nc", "b.NC", "c.ncc", "Makefile"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        XC_FileList list;
        EXPECT_TRUE(list.List(m_Dir.Path(), c.pattern, c.include, c.exclude));
        EXPECT_EQ(Names(list), c.names);
    }
}

TEST_F(FileListTest, EntriesCarryAttributesSizesAndPaths)
{
    // Mode 0444 clears every write bit, which the listing reports as kReadOnly.
    ASSERT_EQ(chmod(m_Dir.File("c.ncc").c_str(), 0444), 0);
    XC_FileList list;
    ASSERT_TRUE(list.List(m_Dir.Path() + "/", "*.*"));
    ASSERT_EQ(list.GetCount(), 6);
    // The path is stored exactly as given, trailing slash included, yet GetFullPath below still
    // gives the same paths as the fixture.
    EXPECT_EQ(list.GetValue("Path"), m_Dir.Path() + "/");
    // Sections in sorted order: .hidden a.nc b.NC c.ncc Makefile old
    EXPECT_EQ(list.GetAttribute(0), XC_FileList::kHidden);
    EXPECT_EQ(list.GetAttribute(1), 0);
    EXPECT_EQ(list.GetItem("F01", "Size"), "10");
    // Ten bytes show as 1 KB: any non-zero size below a kilobyte is raised to 1.
    EXPECT_EQ(list.GetItem("F01", "SizeStr"), "1 KB");
    EXPECT_EQ(list.GetItem("F02", "SizeStr"), "0 KB");
    EXPECT_EQ(list.GetAttribute(3), XC_FileList::kReadOnly);
    // Masked because a folder may carry other attribute bits besides kDirectory.
    EXPECT_EQ(list.GetAttribute(5) & XC_FileList::kDirectory, XC_FileList::kDirectory);
    EXPECT_EQ(list.GetItem("F05", "SizeStr"), "");
    EXPECT_EQ(list.GetFullPath(1), m_Dir.File("a.nc"));
    EXPECT_EQ(list.GetFullPath(5), m_Dir.File("old"));
}

TEST_F(FileListTest, TimesAreUtcWithoutLeadingZeros)
{
    // 7 June 2022, 03:04:05 UTC
    struct timespec times[2] = {{1654571045, 0}, {1654571045, 0}};
    // Sets both the access and the modification time of the file, so WriteTime has a known value
    // to compare.
    ASSERT_EQ(utimensat(AT_FDCWD, m_Dir.File("a.nc").c_str(), times, 0), 0);
    XC_FileList list;
    ASSERT_TRUE(list.List(m_Dir.Path(), "a.nc"));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem("F00", "WriteTime"), "2022-6-7 3:4:5");
    // Only the format of the creation time is checked, as six numbers, since the test cannot set
    // it.
    std::string created = list.GetItem("F00", "CreateTime");
    int y, mo, d, h, mi, s;
    EXPECT_EQ(sscanf(created.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << created;
}

TEST_F(FileListTest, NoMatchOrNoFolderGivesFalse)
{
    XC_FileList list;
    EXPECT_FALSE(list.List("", "*.*"));
    EXPECT_EQ(list.GetValue("Path"), "");

    EXPECT_FALSE(list.List(m_Dir.Path(), "*.png"));
    // A pattern with no match still records the folder path, but lists nothing and returns false.
    EXPECT_EQ(list.GetValue("Path"), m_Dir.Path());
    EXPECT_EQ(list.GetCount(), 0);

    EXPECT_FALSE(list.List(m_Dir.File("missing"), "*.*"));

    // An empty folder still matches "." and "..": true with nothing listed.
    fs::create_directory(m_Dir.File("empty"));
    EXPECT_TRUE(list.List(m_Dir.File("empty"), "*.*"));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(XC_FileList, SizeTextIsMoreThanAtEveryStepAndSixtyFourBit)
{
    struct Case {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "1 KB"},
        {2048, "2 KB"},
        {1048576, "1024 KB"},
        {1048577, "1.00 MB"},
        {2097153, "2.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {4294967306ull, "4.00 GB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XC_FileList::SizeText(c.bytes), c.text) << c.bytes;

    // A sparse file beyond 4 GiB keeps its whole size.
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("big.bin"), "");
    // truncate makes a sparse file of that size without writing the bytes.
    ASSERT_EQ(truncate(dir.File("big.bin").c_str(), 4294967306ll), 0);
    XC_FileList list;
    ASSERT_TRUE(list.List(dir.Path(), "*.bin"));
    EXPECT_EQ(list.GetItem("F00", "Size"), "4294967306");
    EXPECT_EQ(list.GetItem("F00", "SizeStr"), "4.00 GB");
}
