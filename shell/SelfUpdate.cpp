/*
 * Carries out the three-start self-update cycle. ChooseStartMode decides the start from an
 * environment variable, the presence of "update.zip" and the copy suffix, and RunSelfUpdate acts
 * on that choice. During the swap, ApplyUpdate unpacks the archive into a staging folder created
 * with mkdtemp. An Installer then renames each staged file over its target, keeping the old file
 * under a backup name. Commit deletes those backups, while RollBack restores them in reverse order
 * and removes any folders it made. The environment variable is cleared at every start and set
 * again only just before the swap launches the program.
 */
#include "SelfUpdate.h"

#include "MC_Update.h"

#include "XC_Log.h"
#include "XC_ZipFile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appended to the full program file name: "prog" gives "prog_2.exe".
const char *const CopySuffix = "_2.exe";
const char *const ArchiveName = "update.zip";
const char *const ConsumedName = "update.zip.consumed";
// Name that a replaced file keeps until Commit or RollBack.
const char *const BackupSuffix = ".update-old";
// Set for the program that a swap starts: it takes the ordinary start, so a swap never loops.
const char *const SwapDoneVariable = "CORVANE_UPDATE_SWAPPED";

bool EndsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string FolderOf(const std::string &file)
{
    return fs::path(file).parent_path().string();
}

// Uses symlink_status, so a dangling link or a folder counts as present. An error counts as
// absent.
bool Exists(const fs::path &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Copies the program to its copy's name through a temporary file, keeping it executable.
bool MakeCopy(const std::string &program, const std::string &copy)
{
    std::error_code ec;
    const fs::path temporary = copy + ".tmp";
    fs::remove(temporary, ec);
    if (!fs::copy_file(program, temporary, fs::copy_options::overwrite_existing, ec))
        return false;
    fs::permissions(temporary, fs::perms(0755), ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, copy, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// One file moved into place, with what it replaced.
struct Placed {
    fs::path target;
    fs::path backup; // empty: nothing was there
};

class Installer
{
public:
    Installer(fs::path staging, fs::path folder) : staging(std::move(staging)), folder(std::move(folder)) {}

    // Lists every regular file under staging as a relative path. A symbolic link anywhere aborts
    // the install before anything has moved. When a file fails part-way, the entries already
    // placed stay recorded so that the caller's RollBack can undo them.
    bool Install(const std::string &programName)
    {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec))
                return Fail("link in the update");
            if (it->is_regular_file(ec))
                files.push_back(fs::relative(it->path(), staging, ec));
        }
        if (ec)
            return Fail("cannot read the staging folder");
        // The program goes in last, so it is replaced only when everything else is in.
        const fs::path program(programName);
        // stable_partition moves only the program to the end and keeps the other files in their
        // order.
        std::stable_partition(files.begin(), files.end(), [&](const fs::path &p) { return p != program; });
        for (const fs::path &relative : files)
            if (!Place(relative, relative == program))
                return false;
        return true;
    }

    // Once the backups are gone the install cannot be undone. Clearing the lists makes a later
    // RollBack do nothing.
    void Commit()
    {
        std::error_code ec;
        for (const Placed &p : placed)
            if (!p.backup.empty())
                fs::remove(p.backup, ec);
        placed.clear();
        madeFolders.clear();
    }

    void RollBack()
    {
        std::error_code ec;
        // Reverse order restores the last move first. Folders are removed deepest first, because
        // parents were recorded before their children, and a folder that is not empty fails
        // quietly.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->backup.empty())
                fs::remove(it->target, ec);
            else
                fs::rename(it->backup, it->target, ec);
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            fs::remove(*it, ec);
        placed.clear();
        madeFolders.clear();
    }

private:
    bool Fail(const char *what)
    {
        g_Log.Printf("Update failed: %s", what);
        return false;
    }

    // Walks each component of the folder path. A symbolic link is not taken as a folder, so a link
    // there fails the install. Only folders created here are recorded, so RollBack never removes
    // one that already existed.
    bool MakeFolders(const fs::path &relativeFolder)
    {
        fs::path at = folder;
        for (const fs::path &part : relativeFolder) {
            at /= part;
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(at, ec);
            if (fs::is_directory(st))
                continue;
            if (fs::exists(st) || !fs::create_directory(at, ec))
                return Fail("cannot make a folder");
            madeFolders.push_back(at);
        }
        return true;
    }

    bool Place(const fs::path &relative, bool isProgram)
    {
        if (!MakeFolders(relative.parent_path()))
            return false;
        std::error_code ec;
        const fs::path target = folder / relative;
        Placed entry{target, {}};
        const fs::file_status st = fs::symlink_status(target, ec);
        if (fs::is_directory(st))
            return Fail("a folder stands where a file goes");
        // A stale backup from an earlier run is removed before the old file is moved aside.
        if (fs::exists(st)) {
            entry.backup = target.string() + BackupSuffix;
            fs::remove(entry.backup, ec);
            fs::rename(target, entry.backup, ec);
            if (ec) {
                if (isProgram)
                    g_Log.Printf("Delete fail!");
                return Fail("cannot move an old file aside");
            }
        }
        fs::rename(staging / relative, target, ec);
        // A failed move puts the old file straight back. The entry is not recorded, so RollBack
        // handles only the earlier files.
        if (ec) {
            if (!entry.backup.empty())
                fs::rename(entry.backup, target, ec);
            return Fail("cannot move a new file into place");
        }
        placed.push_back(entry);
        return true;
    }

    fs::path staging, folder;
    std::vector<Placed> placed;
    std::vector<fs::path> madeFolders;
};

} // namespace

bool IsUpdateCopy(const std::string &runningFile)
{
    return EndsWith(fs::path(runningFile).filename().string(), CopySuffix);
}

std::string UpdateCopyPath(const std::string &programFile)
{
    return programFile + CopySuffix;
}

std::string ProgramPathOfCopy(const std::string &copyFile)
{
    std::string program = copyFile;
    // Strips the suffix repeatedly: "a_2.exe_2.exe" gives "a".
    while (IsUpdateCopy(program))
        program.resize(program.size() - std::char_traits<char>::length(CopySuffix));
    return program;
}

StartMode ChooseStartMode(const std::string &runningFile)
{
    // A non-empty variable marks the program that a swap started, and it always takes the ordinary
    // start.
    if (const char *swapped = std::getenv(SwapDoneVariable); swapped && *swapped)
        return StartMode::Ordinary;
    if (!Exists(fs::path(FolderOf(runningFile)) / ArchiveName))
        return StartMode::Ordinary;
    return IsUpdateCopy(runningFile) ? StartMode::Swap : StartMode::HandOver;
}

bool ApplyUpdate(const std::string &archive, const std::string &folder, const std::string &programName)
{
    // The staging folder is made inside the target folder, so each staged file is renamed into
    // place rather than copied.
    std::string pattern = (fs::path(folder) / ".update-staging-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        g_Log.Printf("Update failed: cannot make a staging folder");
        return false;
    }
    const fs::path staging = pattern;
    std::error_code ec;
    bool ok = g_ZipFile.ExtractAll(archive, staging.string());
    if (!ok)
        g_Log.Printf("Update failed: the archive cannot be unpacked");
    const fs::path program = staging / programName;
    // The program must be a regular file; a symbolic link of that name does not count.
    if (ok && !fs::is_regular_file(fs::symlink_status(program, ec))) {
        g_Log.Printf("Update failed: the archive holds no %s", programName.c_str());
        ok = false;
    }
    if (ok) {
        // An archive made elsewhere may carry no execute bits.
        fs::permissions(program, fs::perms(0755), fs::perm_options::add, ec);
        Installer installer(staging, folder);
        ok = installer.Install(programName);
        if (ok)
            installer.Commit();
        else
            installer.RollBack();
    }
    // Removed on success and on failure, including anything left behind after a rollback.
    fs::remove_all(staging, ec);
    return ok;
}

bool RunSelfUpdate(const std::string &runningFile, const Launcher &launch, int swapDelayMs)
{
    const StartMode mode = ChooseStartMode(runningFile);
    ::unsetenv(SwapDoneVariable);
    std::error_code ec;
    switch (mode) {
    case StartMode::Ordinary:
        // The ordinary start removes a copy left by an earlier cycle, along with any downloads cut
        // short.
        fs::remove(UpdateCopyPath(runningFile), ec);
        MC_Update::RemovePartialDownloads(FolderOf(runningFile));
        return false;
    case StartMode::HandOver: {
        const std::string copy = UpdateCopyPath(runningFile);
        if (MakeCopy(runningFile, copy) && launch(copy))
            return true;
        g_Log.Printf("Update hand-over failed; starting normally");
        fs::remove(copy, ec);
        return false;
    }
    case StartMode::Swap:
        break;
    }

    // The swap waits swapDelayMs (1000 by default) before it touches any files.
    std::this_thread::sleep_for(std::chrono::milliseconds(swapDelayMs));
    const std::string program = ProgramPathOfCopy(runningFile);
    const fs::path folder = FolderOf(program);
    const fs::path archive = folder / ArchiveName;
    const fs::path consumed = folder / ConsumedName;
    // A leftover consumed file is removed so the rename can go ahead. A folder of that name makes
    // the rename fail, and that failure is logged.
    if (!fs::is_directory(fs::symlink_status(consumed, ec)))
        fs::remove(consumed, ec);
    fs::rename(archive, consumed, ec);
    if (ec) {
        g_Log.Printf("Update failed: update.zip cannot be renamed");
    } else {
        // The consumed archive is removed whether or not the install succeeded, so the same
        // archive is never applied twice.
        if (fs::is_regular_file(fs::symlink_status(consumed, ec)) &&
            ApplyUpdate(consumed.string(), folder.string(), fs::path(program).filename().string()))
            g_Log.Printf("Update installed");
        if (fs::is_regular_file(fs::symlink_status(consumed, ec)))
            fs::remove(consumed, ec);
    }
    ::setenv(SwapDoneVariable, "1", 1);
    // The launch result is not checked; the copy returns true and ends either way.
    launch(program);
    return true;
}
