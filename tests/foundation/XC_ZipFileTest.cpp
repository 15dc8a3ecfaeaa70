/*
 * Checks g_ZipFile.ExtractAll end to end. Each test builds a real archive with ZipWriter through
 * MakeZip, sometimes patches its bytes, extracts into the fixture's target and inspects the result
 * with Listing, ReadBytes and ModeOf. Together the tests pin down several rules: folders must
 * appear as their own entries, and a failing entry does not stop the others. Nothing may be
 * written outside the target, damaged data never replaces an older file, and only certain
 * permission bits survive. The fixture gives each test its own archive path and a target path that
 * does not exist yet.
 */
#include "TempFolder.h"
#include "XC_ZipFile.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// One archive member as MakeZip adds it: the stored name, the content, and the writer options such
// as the folder flag and Unix mode.
struct Entry {
    std::string name;
    std::string bytes;
    ZipWriteOptions options;
};

// Builds a folder entry, marked through options.folder, with mode 0755 and empty content.
Entry Folder(const std::string& name)
{
    ZipWriteOptions options;
    options.folder = true;
    options.unixMode = 0755;
    return {name, "", options};
}

// Builds a regular file entry; the mode defaults to 0644, so tests pass one only when the
// permission bits are what is checked.
Entry File(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644)
{
    ZipWriteOptions options;
    options.unixMode = mode;
    return {name, bytes, options};
}

// Writes the entries in the given order. ASSERT_TRUE in a void helper returns only from this
// function, so a failed write is reported with the entry name while the calling test goes on.
void MakeZip(const std::string& path, const std::vector<Entry>& entries)
{
    ZipWriter zip;
    ASSERT_TRUE(zip.Create(path));
    for (const Entry& entry : entries)
        ASSERT_TRUE(zip.Add(entry.name, entry.bytes, entry.options)) << entry.name;
    ASSERT_TRUE(zip.Close());
}

// Gives position-dependent bytes that do not repeat every 256 bytes, because i / 7 shifts the
// value as i grows, so a shifted or dropped block shows up in a byte compare; for i = 8 the byte
// is (248 + 1) & 0xFF = 249.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
    return bytes;
}

// Lists every file and folder under the folder as relative paths, folders included, sorted so the
// result does not depend on directory iteration order.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(item.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits including setuid, setgid and sticky; lstat reports on a link itself,
// not its target, and a failed lstat is recorded as a test failure and leaves st zeroed, giving 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Members are initialized in declaration order, so temp exists before archive and target are named
// inside it; target is only a name, and a successful ExtractAll is expected to create it.
class ZipFileTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::string archive = temp.File("MyZip.zip");
    std::string target = temp.File("out");
};

TEST_F(ZipFileTest, FolderEntryThenFilesUnpackByteForByte)
{
    const std::string big = Pattern(40000);
    MakeZip(archive, {Folder("Language/"), File("Language/big.bin", big),
                      File("Language/readonly.txt", "keep me\r\n", 0444), File("Language/empty.txt", ""),
                      File("Language/small.txt", "abc")});
    // readonly.txt, written as 0444, is expected back as 0644, with owner write added.
    ASSERT_TRUE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"Language", "Language/big.bin", "Language/empty.txt",
                                                         "Language/readonly.txt", "Language/small.txt"}));
    EXPECT_EQ(TempFolder::ReadBytes(target + "/Language/big.bin"), big);
    EXPECT_EQ(TempFolder::ReadBytes(target + "/Language/readonly.txt"), "keep me\r\n");
    EXPECT_EQ(TempFolder::ReadBytes(target + "/Language/empty.txt"), "");
    EXPECT_EQ(ModeOf(target + "/Language/readonly.txt"), 0644u);

    // A second run replaces what the first one wrote.
    TempFolder::WriteBytes(target + "/Language/small.txt", "changed by the user");
    ASSERT_TRUE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(TempFolder::ReadBytes(target + "/Language/small.txt"), "abc");
}

TEST_F(ZipFileTest, FileWithoutItsFolderEntryFailsAndTheOthersAreWritten)
{
    // sub/b.txt has no folder entry for sub, so it cannot be written and makes the call return
    // false, while a.txt and c.txt on either side are still extracted and no sub folder appears.
    MakeZip(archive, {File("a.txt", "A"), File("sub/b.txt", "B"), File("c.txt", "C")});
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST_F(ZipFileTest, HostileNamesNeverWriteOutsideTheTarget)
{
    // A second temporary folder stands for anywhere outside the target; each case checks that it
    // stays empty and that no x appears beside the target in temp.
    TempFolder outside;
    ZipWriteOptions link;
    // S_IFLNK in the Unix mode marks the entry as a symbolic link whose content is the link's
    // target, here the outside folder.
    link.unixMode = S_IFLNK | 0777;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* plantedLink;  // a link to the outside folder planted in the target first
    } cases[] = {
        {"parent", {File("../x", "evil")}, nullptr},
        {"absolute", {File(outside.File("x"), "evil")}, nullptr},
        {"backslashes", {Folder("a/"), File("a\\..\\..\\x", "evil")}, nullptr},
        {"parent in the middle", {Folder("a/"), File("a/../../x", "evil")}, nullptr},
        {"link entry", {Entry{"x", outside.Path(), link}, File("x/y", "evil")}, nullptr},
        {"file through a planted link", {File("planted/x", "evil")}, "planted"},
        {"folder through a planted link", {Folder("planted/sub/"), File("planted/sub/x", "evil")}, "planted"},
    };
    // Each case starts from an empty target, sometimes with a link planted in it, and appends
    // good.txt as a harmless entry; the hostile entry must still make ExtractAll return false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directory(target);
        if (c.plantedLink)
            fs::create_directory_symlink(outside.Path(), target + "/" + c.plantedLink);
        std::vector<Entry> entries = c.entries;
        entries.push_back(File("good.txt", "fine"));
        MakeZip(archive, entries);
        EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target));
        EXPECT_TRUE(fs::is_empty(outside.Path()));
        EXPECT_FALSE(fs::exists(temp.File("x")));
    }

    // A NUL byte ends a name where the system reads it: "..<NUL>a" would open "..".
    fs::remove_all(target);
    // The '#' marks the byte patched below; the loop patches every copy of the name, since a zip
    // stores names both in the local header and in the central directory, and after each patch the
    // search moves past the changed spot.
    MakeZip(archive, {File("..#a/x", "evil"), File("good.txt", "fine")});
    std::string bytes = TempFolder::ReadBytes(archive);
    for (std::size_t at = bytes.find("..#a/x"); at != std::string::npos; at = bytes.find("..#a/x", at))
        bytes[at + 2] = '\0';
    TempFolder::WriteBytes(archive, bytes);
    // The patched entry must fail while good.txt is still extracted.
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_FALSE(fs::exists(temp.File("x")));
    EXPECT_EQ(Listing(target), std::vector<std::string>{"good.txt"});

    // A link planted where a file goes is replaced, not written through.
    fs::remove_all(target);
    fs::create_directory(target);
    TempFolder::WriteBytes(outside.File("victim"), "untouched");
    // The target holds a symlink named like the entry, pointing at a file outside.
    fs::create_symlink(outside.File("victim"), target + "/victim");
    MakeZip(archive, {File("victim", "new")});
    // This run succeeds: the link is swapped for a regular file, and the file it pointed to keeps
    // its content.
    EXPECT_TRUE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(TempFolder::ReadBytes(outside.File("victim")), "untouched");
    EXPECT_FALSE(fs::is_symlink(target + "/victim"));
    EXPECT_EQ(TempFolder::ReadBytes(target + "/victim"), "new");
}

TEST_F(ZipFileTest, BackslashesSeparateFolders)
{
    // Both the folder name and the file name use backslashes, and the file is expected in a/ as it
    // would be with forward slashes.
    MakeZip(archive, {Folder("a\\"), File("a\\b.txt", "B")});
    EXPECT_TRUE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(TempFolder::ReadBytes(target + "/a/b.txt"), "B");
}

TEST_F(ZipFileTest, DamagedEntryLeavesNoPartialFileAndKeepsTheOldOne)
{
    // The text prefix gives a marker to search for in the archive bytes; store = true keeps the
    // data uncompressed, so the marker appears verbatim.
    const std::string data = "THE-STORED-DATA-" + Pattern(3000);
    ZipWriteOptions stored;
    stored.store = true;
    MakeZip(archive, {Entry{"data.bin", data, stored}, File("other.txt", "fine")});
    std::string bytes = TempFolder::ReadBytes(archive);
    const std::size_t at = bytes.find("THE-STORED-DATA-");
    ASSERT_NE(at, std::string::npos);
    // XOR 0x20 flips the case of the letter at offset 5, the T of STORED becoming t, which changes
    // the data without changing its length.
    bytes[at + 5] ^= 0x20;
    TempFolder::WriteBytes(archive, bytes);

    // data.bin fails and leaves no partial file behind, while other.txt is still written.
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(Listing(target), std::vector<std::string>{"other.txt"});

    // With an older data.bin in place, the damaged entry must leave it unchanged rather than
    // truncate or overwrite it.
    TempFolder::WriteBytes(target + "/data.bin", "previous version");
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(TempFolder::ReadBytes(target + "/data.bin"), "previous version");
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"data.bin", "other.txt"}));
}

TEST_F(ZipFileTest, UnixModesKeepTheirExecuteBits)
{
    // madeOnUnix = false records the entry as made on another system; it is expected back as 0644.
    Entry foreign = File("foreign.txt", "dos");
    foreign.options.madeOnUnix = false;
    MakeZip(archive, {File("avrdude", "#!/bin/sh\nexit 0\n", 0755), File("setuid", "x", 04777),
                      File("private", "x", 0600), foreign});
    ASSERT_TRUE(g_ZipFile.ExtractAll(archive, target));
    EXPECT_EQ(ModeOf(target + "/avrdude"), 0755u);
    // access with X_OK confirms the process can really run the extracted script, not just that the
    // bits read 0755.
    EXPECT_EQ(::access((target + "/avrdude").c_str(), X_OK), 0);
    // 04777 is expected back as 0755: setuid and the group and other write bits are dropped.
    EXPECT_EQ(ModeOf(target + "/setuid"), 0755u);
    EXPECT_EQ(ModeOf(target + "/private"), 0600u);
    EXPECT_EQ(ModeOf(target + "/foreign.txt"), 0644u);
}

TEST_F(ZipFileTest, BadArgumentsAndForeignFilesWriteNothing)
{
    MakeZip(archive, {File("a.txt", "A")});
    TempFolder::WriteBytes(temp.File("not.zip"), "PK but not really a zip archive");
    const std::string bytes = TempFolder::ReadBytes(archive);
    TempFolder::WriteBytes(temp.File("cut.zip"), bytes.substr(0, bytes.size() / 2));
    // Empty paths, a missing file, a file that starts with PK but is no archive, and an archive
    // cut in half must all fail before anything is written, so the target is never created.
    EXPECT_FALSE(g_ZipFile.ExtractAll("", target));
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, ""));
    EXPECT_FALSE(g_ZipFile.ExtractAll(temp.File("missing.zip"), target));
    EXPECT_FALSE(g_ZipFile.ExtractAll(temp.File("not.zip"), target));
    EXPECT_FALSE(g_ZipFile.ExtractAll(temp.File("cut.zip"), target));
    EXPECT_FALSE(fs::exists(target));
    // A target whose parent folder does not exist fails too; only the last level may be created.
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, temp.File("two/levels")));
}

TEST_F(ZipFileTest, CallbackFiltersEntriesAndCanStopAfterAFailure)
{
    // OnFilter decides which entries are extracted; skip.txt is filtered out without counting as a
    // failure.
    struct Callback : MI_ZipProcess {
        std::vector<std::string> failed;
        bool OnFilter(const std::string& name) override { return name != "skip.txt"; }
        // Records each path and returns false. The test expects only nofolder/b.txt, the entry
        // that cannot be written, to arrive here, and returning false to end extraction so that
        // c.txt is never written.
        bool OnFile(const std::string& path) override
        {
            failed.push_back(path);
            return false;
        }
        bool OnFileError(const std::string&) override { return true; }
    } callback;
    MakeZip(archive, {File("skip.txt", "S"), File("a.txt", "A"), File("nofolder/b.txt", "B"), File("c.txt", "C")});
    EXPECT_FALSE(g_ZipFile.ExtractAll(archive, target, &callback));
    EXPECT_EQ(Listing(target), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(callback.failed, std::vector<std::string>{target + "/nofolder/b.txt"});
}

}  // namespace
