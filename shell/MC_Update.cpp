/*
 * Fetches and verifies updates from the update server through the HTTP client it is given. Each
 * job first reads the server's XML reply, then downloads the offered archive or installer to a
 * temporary file in the folder, checks its MD5 against the reply and only then moves it to its
 * final name. Every request stores its HTTP status in a mutable member, so a caller can read it
 * after a failure, and every failing step deletes the temporary file. The static helpers hold the
 * logic that needs no server: version order, digest test, cleanup, cross-file-system moves, day
 * counting and progress text.
 */
#include "MC_Update.h"

#include "XC_DebugTrace.h"
#include "XC_File.h"
#include "XC_MD5.h"
#include "XC_Xml.h"
#include "XF_Text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Why a request gave nothing: otherwise when the server answered with a success.
MC_Update::Result Refusal(long status, MC_Update::Result otherwise)
{
    // Status 0 comes from a request that got no reply. For example, 404 gives ServerRefused, 302
    // gives Redirected, and 200 with an empty body gives the caller's otherwise.
    if (status == 0)
        return MC_Update::NoConnection;
    if (status >= 400)
        return MC_Update::ServerRefused;
    // A redirect that was followed ends in the status of its target; one left here was refused.
    if (status >= 300)
        return MC_Update::Redirected;
    return otherwise;
}

std::optional<std::vector<unsigned long long>> VersionParts(const std::string &text)
{
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == 'V' || rest.front() == 'v'))
        rest.remove_prefix(1);
    std::vector<unsigned long long> parts;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        // Only digits reach stoull, and at most nine of them, so it never throws and never
        // overflows.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        parts.push_back(std::stoull(std::string(part)));
        if (dot == std::string_view::npos)
            return parts;
        rest.remove_prefix(dot + 1);
    }
}

} // namespace

// http is held by reference, so the client must outlive this object; cancel may be null.
MC_Update::MC_Update(std::string folder, const XC_Http &http, const std::atomic<bool> *cancel)
    : folder(std::move(folder)), http(http), cancel(cancel)
{
}

std::string MC_Update::File(const std::string &name) const
{
    return (fs::path(folder) / name).string();
}

// The reply's values; all empty unless the server gave an update list.
MC_Update::Result MC_Update::FetchReply(XC_Xml &reply) const
{
    const std::string url = XF_UpdateServerUrl(ReplyPath);
    // An empty URL skips the request, and the empty text then goes to Refusal.
    const std::string text = url.empty() ? std::string() : http.GetString(url, cancel, &httpStatus);
    if (text.empty())
        return Refusal(httpStatus, UnreadableList);
    // A body that does not parse as the reply document counts as an unreadable list, not as a
    // server error.
    return reply.SetDocOrDefault(text) ? Stored : UnreadableList;
}

// Downloads url to path and checks its digest; on any failure the file is gone.
MC_Update::Result MC_Update::FetchVerified(const std::string &path, const std::string &url,
                                           const std::string &digest, MI_HttpProcess *progress) const
{
    // Each step runs only after the one before it succeeded. An empty URL is passed to Refusal as
    // status 0, so it reads as NoConnection.
    Result result = Stored;
    if (url.empty() || !http.DownloadFile(url, path, progress, cancel, &httpStatus)) {
        result = Refusal(url.empty() ? 0 : httpStatus, Failed);
    } else if (!DigestMatches(path, digest)) {
        g_DebugTrace.Print("Update digest mismatch: %s", path.c_str());
        result = DigestMismatch;
    } else if (!g_File.Sync(path)) {
        result = Failed;
    }
    // A file that failed its digest or sync is deleted here, so a half-checked download never
    // stays under its name.
    if (result != Stored)
        ::unlink(path.c_str());
    return result;
}

MC_Update::Result MC_Update::CheckUpdate(const std::string &tempName, const std::string &runningVersion,
                                         MI_HttpProcess *progress) const
{
    XC_Xml reply;
    if (const Result fetched = FetchReply(reply); fetched != Stored)
        return fetched;
    const std::string digest = reply.GetValue("ZipMD5");
    const std::string offered = reply.GetValue("Ver");
    // The version and the archive digest are both needed; a reply missing either is treated as
    // unreadable.
    if (digest.empty() || offered.empty())
        return UnreadableList;
    const std::optional<int> order = CompareVersions(offered, runningVersion);
    if (!order)
        return UnreadableList;
    // An older version is never installed over a newer one.
    if (*order <= 0)
        return LastVersion;
    // The download goes to the caller's temporary name in the folder first, so "update.zip" is
    // only ever replaced by an archive that passed its digest.
    const std::string temp = File(tempName);
    if (const Result fetched = FetchVerified(temp, XF_UpdateServerUrl(ArchivePath), digest, progress);
        fetched != Stored)
        return fetched;
    // The newest verified archive replaces one that still waits.
    if (!MoveReplacing(temp, File(ArchiveName))) {
        ::unlink(temp.c_str());
        return Failed;
    }
    return Stored;
}

MC_Update::Result MC_Update::InstallerOffer(std::string &digest) const
{
    // Cleared first, so a caller sees an empty digest on every result except Stored.
    digest.clear();
    XC_Xml reply;
    if (const Result fetched = FetchReply(reply); fetched != Stored)
        return fetched;
    digest = reply.GetValue("SetupMD5");
    if (digest.empty())
        return reply.GetValue("Ver").empty() ? UnreadableList : NothingOffered;
    return Stored;
}

MC_Update::Result MC_Update::DownloadInstaller(const std::string &target, MI_HttpProcess *progress) const
{
    std::string digest;
    if (const Result offered = InstallerOffer(digest); offered != Stored)
        return offered;
    return DownloadInstaller(target, digest, progress);
}

MC_Update::Result MC_Update::DownloadInstaller(const std::string &target, const std::string &digest,
                                               MI_HttpProcess *progress) const
{
    // Refused before any request, so an empty digest can never match an unchecked download.
    if (target.empty() || digest.empty())
        return Failed;
    const std::string temp = File(InstallerTempName);
    if (const Result fetched = FetchVerified(temp, XF_UpdateServerUrl(InstallerPath), digest, progress);
        fetched != Stored)
        return fetched;
    // Executable only now that its digest matched.
    if (::chmod(temp.c_str(), 0755) != 0 || !MoveReplacing(temp, target)) {
        ::unlink(temp.c_str());
        return Failed;
    }
    return Stored;
}

std::optional<int> MC_Update::CompareVersions(const std::string &a, const std::string &b)
{
    auto left = VersionParts(a);
    auto right = VersionParts(b);
    if (!left || !right)
        return std::nullopt;
    const std::size_t count = std::max(left->size(), right->size());
    left->resize(count, 0);
    right->resize(count, 0);
    return *left < *right ? -1 : (*left == *right ? 0 : 1);
}

bool MC_Update::DigestMatches(const std::string &file, const std::string &expected)
{
    // The format is checked before hashing, so a wrong-length digest fails without reading the
    // file.
    if (expected.size() != 32 || expected.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    XC_MD5 md5;
    if (!md5.HashFile(file))
        return false;
    // expected is turned to upper case before it is compared with DigestText.
    std::string upper = expected;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return md5.DigestText() == upper;
}

void MC_Update::RemovePartialDownloads(const std::string &folder)
{
    // The downloader and MoveReplacing write "<name>.part-XXXXXX" beside their target; a download
    // ended by a signal leaves it behind.
    std::error_code ec;
    // Matches are collected first and removed afterwards, so the folder is not changed while it is
    // being listed. A folder that cannot be opened gives an empty listing.
    std::vector<std::filesystem::path> partial;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        for (const char *target : {ManualTempName, AutoTempName, InstallerTempName, ArchiveName})
            if (name.starts_with(std::string(target) + ".part-") && entry.is_regular_file(ec) &&
                !entry.is_symlink(ec))
                partial.push_back(entry.path());
    }
    for (const auto &path : partial)
        std::filesystem::remove(path, ec);
}

bool MC_Update::MoveReplacing(const std::string &from, const std::string &to)
{
    // A plain rename replaces to in one step; only a move across file systems (EXDEV) takes the
    // copy path below.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        return false;
    std::error_code ec;
    if (fs::is_directory(to, ec))
        return false;
    std::string temp = to + ".part-XXXXXX";
    // The temporary file is made in to's own folder, so the final rename stays on one file system.
    // The original mode is copied, and the file is synced before it replaces to.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    const bool copied = fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) &&
                        ::chmod(temp.c_str(), st.st_mode & 07777) == 0 && g_File.Sync(temp) &&
                        ::rename(temp.c_str(), to.c_str()) == 0;
    if (!copied) {
        ::unlink(temp.c_str());
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::string MC_Update::DayText(int year, int month, int day)
{
    // Large enough for three ints with their signs and the dashes.
    char text[48];
    std::snprintf(text, sizeof text, "%d-%d-%d", year, month, day);
    return text;
}

bool MC_Update::CountConnectionDay(const std::string &today, int &count, std::string &lastDay)
{
    // The first call, when lastDay is empty, only records the day. Unsigned arithmetic wraps
    // instead of overflowing a signed int.
    if (!lastDay.empty() && lastDay != today)
        count = static_cast<int>(static_cast<unsigned>(count) + 1);
    lastDay = today;
    // With count 14 and a new day, count becomes 15 and the result is true. Further connections on
    // that same day stay at 15 and keep returning true, and a count of 0 also returns true.
    return static_cast<unsigned>(count) % CheckEveryDays == 0;
}

std::string MC_Update::ProgressText(const std::string &label, std::uint64_t done, std::uint64_t total)
{
    // done < total implies total > 0, so the division is safe; 512 of 1024 gives "50%". When total
    // is 0 or done has reached total, the size is shown instead.
    if (done < total)
        return label + " ... " + std::to_string(done * 100 / total) + "%";
    return label + " ... " + XF_SizeText(done);
}
