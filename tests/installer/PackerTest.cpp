/*
 * Tests the packer: choosing packer mode and its root folder from the arguments, packing a staging
 * tree into files.zip, extracting that archive back, and running the standalone hollin_packer
 * program. The fixture makes XF_SetAppFile point at "hollin" in a temporary folder, and every
 * check expects the archive as files.zip in that same folder. EntryNames lists an archive's
 * entries in their stored order, and MakeTree builds one staging tree that all the packing tests
 * share.
 */
#include "Packer.h"
#include "TempFolder.h"
#include "XC_ZipFile.h"
#include "XF_Path.h"
#include "XF_RunProcess.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Entry names in archive order; an archive that cannot be opened gives an empty list.
std::vector<std::string> EntryNames(const std::string &archive)
{
    std::vector<std::string> names;
    ZipReader zip;
    if (!zip.Open(archive))
        return names;
    for (long i = 0; i < zip.Count(); ++i) {
        ZipEntryInfo info;
        zip.Entry(i, info);
        names.push_back(info.name);
    }
    return names;
}

// A staging tree with what must stay out at the top level, the same names below it, and empty folders.
void MakeTree(const std::string &root)
{
    // Setting.XML, run.log and data.tds at the top must be left out, while the same kinds of names
    // under A/ must be packed. The empty folders A/C and E check that empty folders become entries
    // too.
    for (const char *folder : {"A/B/D", "A/C", "E"})
        fs::create_directories(root + "/" + folder);
    for (const char *file : {"Setting.XML", "run.log", "data.tds", "b.txt", "A/Setting.XML", "A/x.log",
                             "A/y.tds", "A/a1.txt", "A/B/z.txt", "A/B/D/deep.txt"})
        TempFolder::WriteBytes(root + "/" + file, std::string("bytes of ") + file);
    // Made executable so the round trip can check that the owner's execute bit survives.
    TempFolder::WriteBytes(root + "/corvane", "#!/bin/sh\n");
    ::chmod((root + "/corvane").c_str(), 0755);
}

class PackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_Dir.File("root"));
        // The archive path is taken from the app file's folder, so files.zip lands in m_Dir.
        // TearDown clears it so no other test inherits it.
        XF_SetAppFile(m_Dir.File("hollin"));
    }
    void TearDown() override { XF_SetAppFile(""); }
    std::string Root() const { return m_Dir.File("root"); }
    std::string Archive() const { return m_Dir.File("files.zip"); }

    TempFolder m_Dir;
};

}  // namespace

// Per the table, packer mode needs an argument containing "zipfiles" with exactly that case, even
// inside a longer word. The root is the other argument, or empty when there is none.
TEST(Packer, ModeAndRootFromTheArguments)
{
    const struct {
        std::vector<std::string> arguments;
        bool packer;
        const char *root;
    } cases[] = {
        {{"zipfiles", "/stage"}, true, "/stage"},
        {{"xzipfilesy"}, true, ""},
        {{"/stage", "zipfiles"}, true, "/stage"},
        {{"zip", "files"}, false, "zip"},  // the blank between the words is not part of the word
        {{"ZIPFILES"}, false, ""},
        {{}, false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsPackerMode(c.arguments), c.packer) << ::testing::PrintToString(c.arguments);
        // The root is checked only in packer mode; outside it the value is not part of the
        // contract.
        if (c.packer) {
            EXPECT_EQ(PackerRoot(c.arguments), c.root);
        }
    }
}

TEST_F(PackerTest, PacksTheTopLevelFilteredAndEveryFolderBreadthFirst)
{
    MakeTree(Root());
    // A stale archive is placed first, so the expected list also proves that it is replaced rather
    // than appended to.
    TempFolder::WriteBytes(Archive(), "old archive");
    ASSERT_TRUE(PackRunFolder(Root()));
    // Folders are stored with a trailing slash. In this list A's whole subtree comes first, and
    // the top-level b.txt, corvane and E/ follow it.
    const std::vector<std::string> expected = {
        "A/", "A/Setting.XML", "A/a1.txt", "A/x.log", "A/y.tds",  // a folder's files come right after it
        "A/B/", "A/B/z.txt", "A/C/",                               // then its sub-folders, empty ones too
        "A/B/D/", "A/B/D/deep.txt",                                // one level after the other
        "b.txt", "corvane", "E/",
    };
    EXPECT_EQ(EntryNames(Archive()), expected);
}

TEST_F(PackerTest, PackThenExtractGivesTheSameTree)
{
    MakeTree(Root());
    ASSERT_TRUE(PackRunFolder(Root()));
    ASSERT_TRUE(g_ZipFile.ExtractAll(Archive(), m_Dir.File("out")));
    // The top-level files the packer leaves out are checked to exist and then removed, so what is
    // left must match the extracted tree exactly.
    for (const char *name : {"Setting.XML", "run.log", "data.tds"}) {
        EXPECT_TRUE(fs::exists(Root() + "/" + name));
        fs::remove(Root() + "/" + name);
    }
    std::vector<std::string> in, out;
    for (const auto &item : fs::recursive_directory_iterator(Root()))
        in.push_back(fs::relative(item.path(), Root()).string());
    for (const auto &item : fs::recursive_directory_iterator(m_Dir.File("out")))
        out.push_back(fs::relative(item.path(), m_Dir.File("out")).string());
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    ASSERT_EQ(in, out);
    for (const std::string &name : in)
        if (fs::is_regular_file(Root() + "/" + name)) {
            EXPECT_EQ(TempFolder::ReadBytes(m_Dir.File("out/" + name)), TempFolder::ReadBytes(Root() + "/" + name))
                << name;
        }
    // The owner execute bit set in MakeTree must come back after extraction.
    EXPECT_EQ(fs::status(m_Dir.File("out/corvane")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(PackerTest, NothingToPackOrAnythingRefusedLeavesNoArchive)
{
    TempFolder::WriteBytes(Archive(), "old archive");
    // An empty root fails, and the stale archive written before it must be gone afterwards.
    EXPECT_FALSE(PackRunFolder(Root())) << "empty root";
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_FALSE(PackRunFolder(m_Dir.File("missing")));
    EXPECT_FALSE(PackRunFolder(""));

    TempFolder outside;
    TempFolder::WriteBytes(outside.File("secret"), "not ours");
    MakeTree(Root());
    // A file link whose target is outside the root makes the whole pack fail, with no archive left
    // behind.
    fs::create_symlink(outside.File("secret"), Root() + "/A/secret");
    EXPECT_FALSE(PackRunFolder(Root())) << "a link leading out of the root";
    EXPECT_FALSE(fs::exists(Archive()));

    fs::remove(Root() + "/A/secret");
    fs::create_symlink(outside.Path(), Root() + "/A/outside");
    EXPECT_FALSE(PackRunFolder(Root())) << "a folder link is never walked";
    fs::remove(Root() + "/A/outside");

    // A relative link that stays inside the root is packed as a copy of its target's bytes.
    fs::create_symlink("../b.txt", Root() + "/A/inside");
    ASSERT_TRUE(PackRunFolder(Root()));
    ASSERT_TRUE(g_ZipFile.ExtractAll(Archive(), m_Dir.File("out")));
    EXPECT_EQ(TempFolder::ReadBytes(m_Dir.File("out/A/inside")), "bytes of b.txt") << "a link inside is its file";
}

TEST_F(PackerTest, ThePackerProgramExitsNonZeroOnAnyError)
{
    // A copy, so the build's own payload beside the real packer is never touched.
    const std::string packer = m_Dir.File("hollin_packer");
    // Copies the packer program, which then writes files.zip beside the copy in m_Dir rather than
    // in the build folder.
    fs::copy_file(CORVANE_BINARY_DIR "/packer/hollin_packer", packer);
    MakeTree(Root());
    const struct {
        std::vector<std::string> arguments;
        uint32_t exitCode;
    } cases[] = {
        {{packer, "zipfiles", Root()}, 0},
        {{packer, "zipfiles", m_Dir.File("missing")}, 1},
        {{packer, "zipfiles"}, 1},
    };
    // The archive from a successful case must be gone after each failing case, so a failed run
    // removes any archive it finds.
    for (const auto &c : cases) {
        // Starts at 99, so a run that never sets the exit code cannot pass as 0 or 1.
        uint32_t exitCode = 99;
        // Waits at most 60000 ms for the program; the call itself must succeed before its exit
        // code is compared.
        ASSERT_TRUE(XF_RunProcess(c.arguments, false, &exitCode, 60000));
        EXPECT_EQ(exitCode, c.exitCode) << c.arguments.back();
        EXPECT_EQ(fs::exists(Archive()), c.exitCode == 0) << c.arguments.back();
    }
}
