/*
 * Tests the memory block and the whole-file helpers. Blocks are zeroed on each resize with two
 * spare zero bytes past the size, and are left empty when resized to zero or when allocation
 * fails. Files are written and read whole as binary, read as text up to the first NUL, written
 * through symbolic links to their targets, and marked read-only on request, while bad paths make
 * the calls report failure.
 */
#include "TempFolder.h"
#include "XC_File.h"
#include "XC_MemSpace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace std::string_literals;

TEST(XC_MemSpace, BlocksAreZeroedWithTwoSpareBytes)
{
    XC_MemSpace empty(0, 0);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);

    XC_MemSpace mem;
    uint8_t *p = static_cast<uint8_t *>(mem.Resize(10, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem.Size(), 10u);
    // Twelve bytes are checked for ten requested: the two extra bytes past the size are zero too.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], 0) << i;
    std::memset(p, 0xAB, 10);

    // The block was filled with 0xAB, so the zeros that follow show the resize drops the old
    // content instead of keeping it.
    p = static_cast<uint8_t *>(mem.Resize(5, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem.Kind(), 1);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p[i], 0) << i; // the old content is gone

    EXPECT_EQ(mem.Resize(0), nullptr);
    EXPECT_EQ(mem.Data(), nullptr);
    // SIZE_MAX cannot be allocated; the block must end up empty, not keep an old buffer.
    EXPECT_EQ(mem.Resize(SIZE_MAX), nullptr); // a failed allocation leaves it empty
    EXPECT_EQ(mem.Size(), 0u);
}

TEST(XC_File, WriteAndReadWholeFiles)
{
    TempFolder dir;
    const std::string path = dir.File("TempLoadNC");
    // The NUL and the 0xFF byte check that writing and reading are binary and not cut at the NUL.
    const std::string data = "G0 X1\r\n\0\xFF"s;
    ASSERT_TRUE(g_File.Write(path, data.data(), data.size()));
    EXPECT_EQ(TempFolder::ReadBytes(path), data);

    XC_MemSpace buffer;
    ASSERT_TRUE(g_File.Read(path, buffer));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.Data()), buffer.Size()), data);
    EXPECT_EQ(g_File.ReadText(path), "G0 X1\r\n"); // up to the first NUL

    ASSERT_TRUE(g_File.Write(path, data.data(), 0)); // empties the file
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    ASSERT_TRUE(g_File.Read(path, buffer));
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(g_File.ReadText(path), "");
    // A null data pointer with a non-zero size writes nothing, but the file is still created.
    ASSERT_TRUE(g_File.Write(dir.File("new"), nullptr, 5));
    EXPECT_EQ(std::filesystem::file_size(dir.File("new")), 0u);
}

TEST(XC_File, FailuresAreReported)
{
    TempFolder dir;
    // Starts with four bytes so the failing reads run on a buffer that already holds memory.
    XC_MemSpace buffer(4);
    EXPECT_FALSE(g_File.Write("", "a", 1));
    EXPECT_FALSE(g_File.Write(dir.File("no/such"), "a", 1));
    // A folder path must fail rather than be replaced by a file.
    EXPECT_FALSE(g_File.Write(dir.Path(), "a", 1)); // a folder is not replaced
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())); // and no temporary is left
    EXPECT_FALSE(g_File.Read("", buffer));
    EXPECT_FALSE(g_File.Read(dir.File("missing"), buffer));
    EXPECT_FALSE(g_File.Read(dir.Path(), buffer));
    EXPECT_EQ(g_File.ReadText(dir.File("missing")), "");
}

TEST(XC_File, WriteKeepsLinksAndHonoursReadOnly)
{
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("target"), "old");
    std::filesystem::create_symlink("target", dir.File("link"));
    // Writing through the link changes the target's content and leaves the link itself in place.
    ASSERT_TRUE(g_File.Write(dir.File("link"), "new", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("target")), "new");

    // AttributeReadOnly must clear the write bits of owner, group and others alike.
    ASSERT_TRUE(g_File.Write(dir.File("ro"), "x", 1, XC_File::AttributeReadOnly));
    const auto perms = std::filesystem::status(dir.File("ro")).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                       std::filesystem::perms::others_write),
              std::filesystem::perms::none);
}
