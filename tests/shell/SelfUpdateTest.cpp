// Self-update across starts: the start mode, the swap's safe install and a real three-start run.
#include "HttpTestServer.h"
#include "MC_Update.h"
#include "SelfUpdate.h"
#include "TempFolder.h"
#include "XC_MD5.h"
#include "XC_Xml.h"
#include "XF_RunProcess.h"
#include "ZipArchive.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One archive entry for MakeZip: a name ending in "/" with folder set makes a directory entry, and
// mode is the Unix permission stored with it, 0644 unless a row asks for 0755.
struct Entry {
    std::string name, bytes;
    bool folder = false;
    std::uint32_t mode = 0644;
};

// Adds the entries in the given order. The asserts return from this helper only; the calling test
// goes on with the failure recorded.
void MakeZip(const std::string &path, const std::vector<Entry> &entries)
{
    ZipWriter zip;
    ASSERT_TRUE(zip.Create(path));
    for (const Entry &e : entries) {
        ZipWriteOptions options;
        options.folder = e.folder;
        options.unixMode = e.mode;
        ASSERT_TRUE(zip.Add(e.name, e.bytes, options)) << e.name;
    }
    ASSERT_TRUE(zip.Close());
}

// Every entry under a folder, with file contents, for before/after comparisons.
std::map<std::string, std::string> Snapshot(const std::string &folder)
{
    // Keys are paths relative to the folder, such as "Language/a.txt"; directories map to
    // "<folder>", so an added or removed empty folder also makes two snapshots differ.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? TempFolder::ReadBytes(entry.path().string()) : "<folder>";
    return files;
}

// Tests only the owner's execute bit; a path that cannot be stat'ed counts as not executable.
bool Executable(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// The copy is recognised by the file name's case-sensitive "_2.exe" ending only: the same text
// inside a folder name does not count, and ".EXE" is not the copy. Both path helpers change the
// file name and leave the folders as they are.
TEST(SelfUpdate, OnlyTheFileNamesSuffixMakesTheCopy)
{
    EXPECT_TRUE(IsUpdateCopy("/home/u/app/corvane_2.exe"));
    EXPECT_FALSE(IsUpdateCopy("/home/u/a_2.exe_b/corvane"));
    EXPECT_FALSE(IsUpdateCopy("/home/u/x_2.exe/corvane"));
    EXPECT_FALSE(IsUpdateCopy("/home/u/app/corvane_2.EXE"));
    EXPECT_EQ(UpdateCopyPath("/a_2.exe_b/corvane"), "/a_2.exe_b/corvane_2.exe");
    EXPECT_EQ(ProgramPathOfCopy("/a_2.exe/corvane_2.exe"), "/a_2.exe/corvane");
}

// Each row builds a folder holding the program "corvane" with "old", optionally a stray copy and
// an update.zip, then checks the chosen mode, what RunSelfUpdate launched, and the folder
// afterwards.
TEST(SelfUpdate, StartModesTable)
{
    // Folder makes update.zip a directory, which can never be opened as an archive.
    enum Archive { None, GoodFile, Folder };
    const struct {
        Archive archive;
        bool runAsCopy;
        bool strayCopy;
        StartMode mode;
        // Whether RunSelfUpdate returns true, meaning the caller has to end.
        bool ends;
        const char *launched; // relative to the folder, "" for none
        const char *programAfter;
        // Whether update.zip is still there afterwards: a hand-over leaves it for the copy, a swap
        // consumes it whether or not it installed.
        bool archiveAfter;
    } cases[] = {
        {None, false, false, StartMode::Ordinary, false, "", "old", false},
        {None, false, true, StartMode::Ordinary, false, "", "old", false},
        {GoodFile, false, false, StartMode::HandOver, true, "corvane_2.exe", "old", true},
        {GoodFile, false, true, StartMode::HandOver, true, "corvane_2.exe", "old", true},
        {GoodFile, true, true, StartMode::Swap, true, "corvane", "new", false},
        {Folder, false, false, StartMode::HandOver, true, "corvane_2.exe", "old", true},
        {Folder, true, true, StartMode::Swap, true, "corvane", "old", false},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(row++);
        TempFolder temp;
        // Program and copy sit side by side; the copy's name is the program's with "_2.exe"
        // appended.
        const std::string program = temp.File("corvane"), copy = temp.File("corvane_2.exe");
        TempFolder::WriteBytes(program, "old");
        // Made executable here, so the Executable check below fails only if the run itself changed
        // the mode.
        fs::permissions(program, fs::perms(0755));
        if (c.strayCopy)
            TempFolder::WriteBytes(copy, "old");
        // The good archive carries a new program stored as 0755 plus a Language folder and file.
        if (c.archive == GoodFile)
            MakeZip(temp.File("update.zip"), {{"corvane", "new", false, 0755}, {"Language/", "", true}, {"Language/x.txt", "t"}});
        if (c.archive == Folder)
            fs::create_directory(temp.File("update.zip"));
        // Which of the two files the run claims to be; together with the folder's contents this
        // picks the mode.
        const std::string running = c.runAsCopy ? copy : program;
        EXPECT_EQ(ChooseStartMode(running), c.mode);
        std::vector<std::string> launched;
        // The launcher only records the path and reports success, so nothing is really started.
        const bool ends = RunSelfUpdate(running, [&](const std::string &p) { launched.push_back(p); return true; }, 0);
        EXPECT_EQ(ends, c.ends);
        // An empty string in the table means no launch is expected.
        if (*c.launched)
            EXPECT_EQ(launched, std::vector<std::string>{temp.File(c.launched)});
        else
            EXPECT_TRUE(launched.empty());
        // In the Folder swap row the program stays "old": the swap consumes the unusable archive
        // and still starts the program.
        EXPECT_EQ(TempFolder::ReadBytes(program), c.programAfter);
        EXPECT_TRUE(Executable(program));
        // Both swap rows remove update.zip, the directory as well as the good archive.
        EXPECT_EQ(fs::exists(temp.File("update.zip")), c.archiveAfter);
        // An ordinary start leaves no copy behind, including the stray one the second row plants.
        if (c.mode == StartMode::Ordinary) {
            EXPECT_FALSE(fs::exists(copy));
        }
        // A hand-over writes the copy from the running program, so it holds "old" and can be
        // started.
        if (c.mode == StartMode::HandOver) {
            EXPECT_EQ(TempFolder::ReadBytes(copy), "old");
            EXPECT_TRUE(Executable(copy));
        }
        if (c.mode == StartMode::Swap) {
            EXPECT_EQ(ChooseStartMode(program), StartMode::Ordinary); // the program it starts: no loop
        }
        ::unsetenv("CORVANE_UPDATE_SWAPPED");
    }
}

// When the launcher reports that the copy could not start, RunSelfUpdate returns false so the
// caller keeps running, and the copy it made is removed again.
TEST(SelfUpdate, AHandOverThatCannotStartTheCopyFallsBackToAnOrdinaryStart)
{
    TempFolder temp;
    TempFolder::WriteBytes(temp.File("corvane"), "old");
    MakeZip(temp.File("update.zip"), {{"corvane", "new"}});
    EXPECT_FALSE(RunSelfUpdate(temp.File("corvane"), [](const std::string &) { return false; }, 0));
    EXPECT_FALSE(fs::exists(temp.File("corvane_2.exe")));
}

// A download killed by a signal leaves its partial file; the next ordinary start clears it away.
TEST(SelfUpdate, AnOrdinaryStartRemovesPartialDownloads)
{
    // The leftovers have various prefixes and a ".part-" suffix; "notes.part-1" checks that a file
    // merely containing ".part-" survives.
    TempFolder temp;
    TempFolder::WriteBytes(temp.File("corvane"), "program");
    const std::vector<std::string> partial = {"update.tmp.part-a1B2c3", "update15.tmp.part-x", "setup.tmp.part-y",
                                              "update.zip.part-z"};
    for (const std::string &name : partial)
        TempFolder::WriteBytes(temp.File(name), "half");
    TempFolder::WriteBytes(temp.File("notes.part-1"), "mine");
    // No update.zip is present, so this is an ordinary start and the launcher is not called.
    EXPECT_FALSE(RunSelfUpdate(temp.File("corvane"), [](const std::string &) { return false; }, 0));
    for (const std::string &name : partial)
        EXPECT_FALSE(fs::exists(temp.File(name))) << name;
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("notes.part-1")), "mine");
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("corvane")), "program");
}

// For every bad archive ApplyUpdate must report failure and leave the app folder byte for byte as
// it was, with nothing written beside it or at the absolute path.
TEST(SelfUpdate, BadArchivesLeaveTheFolderAsItWas)
{
    const struct {
        const char *what;
        std::vector<Entry> entries;
        bool truncate;
    } cases[] = {
        {"truncated", {{"corvane", std::string(50000, 'n')}, {"readme.txt", "r"}}, true},
        {"no program", {{"readme.txt", "new readme"}, {"other", "o"}}, false},
        {"entry outside", {{"corvane", "new"}, {"../x", "escaped"}}, false},
        {"absolute entry", {{"corvane", "new"}, {"/tmp/corvane-update-abs", "escaped"}}, false},
        {"program is a folder", {{"corvane/", "", true}, {"readme.txt", "new readme"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder outer;
        // The app folder is one level below outer, so an escaping "../x" entry would land at
        // outer/x, where the loop looks for it.
        const std::string folder = outer.File("app");
        fs::create_directory(folder);
        TempFolder::WriteBytes(folder + "/corvane", "old");
        TempFolder::WriteBytes(folder + "/readme.txt", "old readme");
        const std::string archive = outer.File("update.zip");
        MakeZip(archive, c.entries);
        // Halving the file cuts off the archive's tail, so it can no longer be read whole.
        if (c.truncate)
            fs::resize_file(archive, fs::file_size(archive) / 2);
        // Taken after the archive is written, which lives outside the app folder and so does not
        // appear in the snapshot.
        const auto before = Snapshot(folder);
        EXPECT_FALSE(ApplyUpdate(archive, folder, "corvane"));
        EXPECT_EQ(Snapshot(folder), before);
        EXPECT_FALSE(fs::exists(outer.File("x")));
    }
    // The absolute-entry case names a path under /tmp; it must not exist after any case.
    EXPECT_FALSE(fs::exists("/tmp/corvane-update-abs"));
}

// The program is stored as 0644, Language/a.txt replaces an existing file, the ie folder is new,
// and keep.txt is not in the archive; the expected map lists exactly six entries, so any backup
// file would fail it.
TEST(SelfUpdate, AGoodArchiveReplacesAndAddsFilesAndKeepsNoBackups)
{
    TempFolder temp;
    TempFolder::WriteBytes(temp.File("corvane"), "old");
    TempFolder::WriteBytes(temp.File("keep.txt"), "mine");
    fs::create_directory(temp.File("Language"));
    TempFolder::WriteBytes(temp.File("Language/a.txt"), "old a");
    MakeZip(temp.File("u.zip"), {{"corvane", "new", false, 0644}, {"Language/", "", true}, {"Language/a.txt", "new a"},
                                 {"ie/", "", true}, {"ie/page.html", "p"}});
    ASSERT_TRUE(ApplyUpdate(temp.File("u.zip"), temp.Path(), "corvane"));
    // The archive lies in the folder being compared, so it is removed before the snapshot.
    fs::remove(temp.File("u.zip"));
    const std::map<std::string, std::string> expected = {{"corvane", "new"},       {"keep.txt", "mine"},
                                                         {"Language", "<folder>"}, {"Language/a.txt", "new a"},
                                                         {"ie", "<folder>"},       {"ie/page.html", "p"}};
    EXPECT_EQ(Snapshot(temp.Path()), expected);
    EXPECT_TRUE(Executable(temp.File("corvane"))); // made executable even when stored without the bits
}

// The real thing: the probe program is started, hands over to its copy, which swaps and starts the program.
class ThreeStarts : public ::testing::Test
{
protected:
    // Installs the update_probe build as "corvane" in a fresh folder and keeps its bytes, so a
    // test can tell later whether the program was replaced.
    void SetUp() override
    {
        program = temp.File("corvane");
        fs::copy_file(CORVANE_BINARY_DIR "/update_probe", program);
        fs::permissions(program, fs::perms(0755));
        probeBytes = TempFolder::ReadBytes(program);
    }
    // Starts the program and waits for the start that writes ran.txt (the ordinary one) or the new program.
    void Run()
    {
        // The first start must end with exit code 0; the hand-over and swap starts it launches run
        // on their own, so the loop below polls for ran.txt.
        uint32_t exitCode = 1;
        ASSERT_TRUE(XF_RunProcess(std::vector<std::string>{program}, false, &exitCode, 30000));
        ASSERT_EQ(exitCode, 0u);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 20 ms for up to 30 s.
        while (!fs::exists(temp.File("ran.txt")) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // On a timeout the copy's log is printed to show how far the starts got.
        ASSERT_TRUE(fs::exists(temp.File("ran.txt")))
            << "no program ran within 30 s; the copy's log:\n" << TempFolder::ReadBytes(temp.File("corvane_2.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the file be written whole
    }
    TempFolder temp;
    std::string program, probeBytes;
};

TEST_F(ThreeStarts, AGoodArchiveInstallsTheNewProgram)
{
    // The new program is a shell script writing "v2" to ran.txt in its own folder, so ran.txt
    // holds "v2" only if the swap installed and started it.
    const std::string script = "#!/bin/sh\nprintf v2 > \"$(dirname \"$0\")/ran.txt\"\n";
    MakeZip(temp.File("update.zip"), {{"corvane", script, false, 0755}, {"nc/", "", true}, {"nc/a.lnc", "a"}});
    Run();
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("ran.txt")), "v2");
    EXPECT_EQ(TempFolder::ReadBytes(program), script);
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("nc/a.lnc")), "a");
    EXPECT_FALSE(fs::exists(temp.File("update.zip")));
    // starts.log is written by the probe; the new script writes nothing there, so exactly the
    // hand-over and swap lines appear.
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("starts.log")), "handover\nswap\n");
}

// MC_Update fetches update.xml from the local server, compares its version and MD5 against the
// served archive and stores the archive; the next start then installs it through the three starts.
TEST_F(ThreeStarts, ADownloadedUpdateIsInstalledAtTheNextStart)
{
    TempFolder server;
    const std::string script = "#!/bin/sh\nprintf v2 > \"$(dirname \"$0\")/ran.txt\"\n";
    MakeZip(server.File("update.zip"), {{"corvane", script, false, 0755}});
    const std::string archive = TempFolder::ReadBytes(server.File("update.zip"));
    XC_MD5 md5;
    md5.HashString(archive);
    XC_Xml reply;
    // One build above the version passed to CheckUpdate below, so an update is found.
    reply.SetValue("Ver", "V1.60.0.286");
    // The digest of the exact bytes served, so the stored archive passes the check.
    reply.SetValue("ZipMD5", md5.DigestText());
    HttpTestServer http;
    http.Set("/update/corvane/update.xml", HttpTestReply::Ok(reply.GetDoc()));
    http.Set("/update/corvane/update.zip", HttpTestReply::Ok(archive));
    ::setenv("CORVANE_UPDATE_URL", http.Url("").c_str(), 1);
    const MC_Update::Result result = MC_Update(temp.Path()).CheckUpdate("update.tmp", "V1.60.0.285", nullptr);
    ::unsetenv("CORVANE_UPDATE_URL");
    ASSERT_EQ(result, MC_Update::Stored);

    Run();
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("ran.txt")), "v2");
    EXPECT_EQ(TempFolder::ReadBytes(program), script);
    EXPECT_FALSE(fs::exists(temp.File("update.zip")));
}

TEST_F(ThreeStarts, BadUpdatesLeaveTheOldProgramStartingNormallyWithoutALoop)
{
    // Each case leaves a bad update.zip; the starts must hand over, swap without installing and
    // then start the old probe, which writes "v1" and logs a third, ordinary start.
    const char *cases[] = {"truncated", "no program", "folder", "entry outside"};
    // Named after this test's own folder, so a stray file of that name elsewhere in /tmp cannot fail it.
    const std::string outside = fs::path(temp.Path()).filename().string() + "-escaped";
    for (const char *what : cases) {
        SCOPED_TRACE(what);
        // Outputs of the previous case are cleared so Run waits for this case's ran.txt.
        fs::remove(temp.File("ran.txt"));
        fs::remove(temp.File("starts.log"));
        if (std::string(what) == "truncated") {
            MakeZip(temp.File("update.zip"), {{"corvane", std::string(40000, 'x')}});
            fs::resize_file(temp.File("update.zip"), fs::file_size(temp.File("update.zip")) / 2);
        } else if (std::string(what) == "no program") {
            MakeZip(temp.File("update.zip"), {{"readme.txt", "r"}});
        } else if (std::string(what) == "folder") {
            fs::create_directory(temp.File("update.zip"));
        } else {
            // The escaping entry names a file beside this test's folder, which the last check
            // looks for.
            MakeZip(temp.File("update.zip"), {{"corvane", "new"}, {"../" + outside, "escaped"}});
        }
        Run();
        EXPECT_EQ(TempFolder::ReadBytes(temp.File("ran.txt")), "v1");
        EXPECT_EQ(TempFolder::ReadBytes(temp.File("starts.log")), "handover\nswap\nordinary\n");
        // Compared byte for byte with the probe copied in SetUp.
        EXPECT_TRUE(TempFolder::ReadBytes(program) == probeBytes) << "the program was changed";
        EXPECT_FALSE(fs::exists(temp.File("update.zip")));
        EXPECT_FALSE(fs::exists(temp.File("corvane_2.exe")));
        EXPECT_FALSE(fs::exists(fs::path(temp.Path()).parent_path() / outside));
        // Whatever the run left under this name is removed so the next case starts from the same
        // folder.
        fs::remove_all(temp.File("update.zip.consumed"));
    }
}

} // namespace
