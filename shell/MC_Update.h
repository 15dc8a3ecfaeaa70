#pragma once
#include "XC_Http.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class XC_Xml;

// The update server's jobs without any window: reading the reply document, the version and digest
// checks, moving a verified download into place, the day count of the automatic check and the
// progress texts. The main window runs these on its workers.
class MC_Update
{
public:
    static constexpr const char *ReplyPath = "update/corvane/update.xml";
    static constexpr const char *ArchivePath = "update/corvane/update.zip";
    static constexpr const char *InstallerPath = "update/corvane/Setup.exe";
    static constexpr const char *InstallerUrlPath = "update/corvane/setup.exe";
    static constexpr const char *InstallerUrlPathOEM = "update/corvane/setupe.exe";
    static constexpr const char *ArchiveName = "update.zip";
    static constexpr const char *ManualTempName = "update.tmp";
    static constexpr const char *AutoTempName = "update15.tmp";
    static constexpr const char *InstallerTempName = "setup.tmp";
    static constexpr const char *InstallerFileName = "SetupLaser";
    static constexpr unsigned CheckEveryDays = 15;

    // What a job came to; each failure has its own message for the user.
    enum Result {
        Stored,          // the download is in place
        LastVersion,     // the server offers nothing newer
        NoConnection,    // no reply from the server
        ServerRefused,   // the server answered with an HTTP error (HttpStatus())
        UnreadableList,  // the update list is not one
        DigestMismatch,  // the download is not what the list promised
        NothingOffered,  // the list offers no installer
        Redirected,      // the server sent the request on to an address that is not followed (HttpStatus())
        Failed,          // cut short, cancelled or not stored
    };

    // folder: where the downloads and "update.zip" go (the program folder). Setting *cancel ends a
    // job within about a second, as a failure.
    explicit MC_Update(std::string folder, const XC_Http &http = g_Http, const std::atomic<bool> *cancel = nullptr);

    // Asks the server; a numerically higher version is downloaded to tempName, checked against its
    // digest and moved to "update.zip". The same or a lower version gives LastVersion. On Failed no
    // temporary file is left and an earlier "update.zip" is kept.
    Result CheckUpdate(const std::string &tempName, const std::string &runningVersion,
                       MI_HttpProcess *progress) const;
    // Asks the server whether it offers an installer: Stored with its digest, or why not.
    Result InstallerOffer(std::string &digest) const;
    // Downloads the installer to "setup.tmp", checks it against digest, makes it executable and moves
    // it to target (replacing a file there). Stored on success; on any failure no temporary file is left.
    Result DownloadInstaller(const std::string &target, const std::string &digest, MI_HttpProcess *progress) const;
    // Both of the above in one.
    Result DownloadInstaller(const std::string &target, MI_HttpProcess *progress) const;
    // The HTTP status of the last request, 0 when no reply came.
    long HttpStatus() const { return httpStatus; }

    // Versions "V1.60.0.285" (the "V" is optional): <0, 0 or >0; nothing when either is not a version.
    static std::optional<int> CompareVersions(const std::string &a, const std::string &b);
    // The file's MD5 equals the 32 hexadecimal digits of expected, letter case aside.
    static bool DigestMatches(const std::string &file, const std::string &expected);
    // Removes what downloads killed half-way left in folder ("update.tmp.part-*" and the like).
    static void RemovePartialDownloads(const std::string &folder);
    // Renames from over to; across file systems copies (through a temporary file beside to) and deletes.
    static bool MoveReplacing(const std::string &from, const std::string &to);

    // "%d-%d-%d" without leading zeros.
    static std::string DayText(int year, int month, int day);
    // One connection on today: a day other than the last one (also an earlier one) counts once.
    // True when the server is to be asked (the count is a multiple of CheckEveryDays).
    static bool CountConnectionDay(const std::string &today, int &count, std::string &lastDay);

    // "label ... 50%" while done < total, else "label ... <size>".
    static std::string ProgressText(const std::string &label, std::uint64_t done, std::uint64_t total);

private:
    std::string File(const std::string &name) const;
    Result FetchReply(XC_Xml &reply) const;
    Result FetchVerified(const std::string &path, const std::string &url, const std::string &digest,
                         MI_HttpProcess *progress) const;

    std::string folder;
    const XC_Http &http;
    const std::atomic<bool> *cancel;
    mutable long httpStatus = 0;
};
