/*
 * Gives the program's own file and paths beside it, a private temporary folder, path joining, and
 * a build-date text. The program file is read from /proc/self/exe once at start; XF_SetAppFile or
 * CORVANE_APP_DIR may replace it. The temporary folder is chosen from environment variables and
 * cached until they change. One mutex guards the override and another guards the temporary-folder
 * cache.
 */
#include "XF_Path.h"

#include "XF_Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadProgramFile()
{
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminating NUL, so the length it returns bounds the text; one byte of
    // the buffer is left spare.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" to the link once the file has been replaced or removed, and
    // that suffix is cut off.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    return path;
}

// Read before main: a self-update may replace the file later.
const std::string g_ProgramFileAtStart = ReadProgramFile();

std::mutex g_PathMutex;
std::string g_AppFileOverride;

std::string ProgramFile()
{
    {
        std::lock_guard<std::mutex> lock(g_PathMutex);
        if (!g_AppFileOverride.empty())
            return g_AppFileOverride;
    }
    const std::string &file = g_ProgramFileAtStart;
    const char *dir = std::getenv("CORVANE_APP_DIR");
    if (dir && *dir && !file.empty()) {
        // Keeps only the file name and puts it into the folder from CORVANE_APP_DIR. When the name
        // has no "/", rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
        std::string name = file.substr(file.rfind('/') + 1);
        return XF_JoinPath(std::string_view(dir), name);
    }
    return file;
}

void AppendPart(std::string &text, std::string_view part)
{
    if (!text.empty())
        text += '/';
    text.append(part);
}

std::string CleanSeparators(std::string text)
{
    std::string out;
    out.reserve(text.size());
    // A "/" right after another is dropped only from the fourth character on: "/tmp//x" becomes
    // "/tmp/x".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i >= 3 && text[i - 1] == '/')
            continue;
        out += text[i];
    }
    return out;
}

// True when fd is a folder owned by us with mode 0700; with tighten, another mode is
// first set to 0700.
bool IsOwnPrivateFolder(int fd, bool tighten)
{
    struct stat st {};
    // The folder must belong to the effective user; a folder owned by anyone else is never
    // accepted or changed.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 0777) == 0700)
        return true;
    return tighten && fchmod(fd, 0700) == 0;
}

bool UsableFolder(const std::string &path, bool create, bool tighten = true)
{
    // An existing name is accepted here; the checks below decide whether it can be used.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // O_NOFOLLOW makes a link in place of the folder fail the open, so a planted link is never
    // used.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = IsOwnPrivateFolder(fd, tighten);
    close(fd);
    return ok;
}

std::mutex g_TempMutex;
std::string g_TempKey;    // the inputs the cached folder was made from
std::string g_TempFolder; // without trailing "/"

std::string EnvOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback ? fallback : "");
}

std::string TempFolder()
{
    std::string fixed = EnvOr("CORVANE_TEMP_DIR", nullptr);
    std::string runtime = EnvOr("XDG_RUNTIME_DIR", nullptr);
    std::string tmp = EnvOr("TMPDIR", "/tmp");
    // The three values joined make the cache key, so a change in any of them picks the folder
    // again.
    std::string key = fixed + '\n' + runtime + '\n' + tmp;

    std::lock_guard<std::mutex> lock(g_TempMutex);
    // The cached folder is used only while it still passes the ownership and mode check; an empty
    // result is never reused, so a failed choice is tried again next time.
    if (key == g_TempKey && !g_TempFolder.empty() && UsableFolder(g_TempFolder, false))
        return g_TempFolder;
    std::string folder;
    if (!fixed.empty()) {
        // A fixed folder is created when missing, and there is no fallback when it cannot be used.
        folder = UsableFolder(fixed, true) ? fixed : std::string();
    } else {
        // The runtime folder must be absolute and already ours with mode 0700; its mode is not
        // changed.
        if (!runtime.empty() && runtime[0] == '/' && UsableFolder(runtime, false, false))
            folder = XF_PrepareTempFolder(runtime, "corvane");
        if (folder.empty())
            folder = XF_PrepareTempFolder(tmp, "corvane-" + std::to_string(geteuid()));
    }
    g_TempKey = key;
    g_TempFolder = folder;
    return folder;
}

} // namespace

std::string XF_PrepareTempFolder(const std::string &base, const std::string &leaf)
{
    if (base.empty() || leaf.empty())
        return {};
    std::string path = XF_JoinPath(base, leaf);
    if (UsableFolder(path, true))
        return path;
    // The name is taken by something we must not use (another user's folder, a link):
    // leave it alone and use a folder nobody else can have planted. One made on an earlier
    // start is found by its name and used again, so starts do not leave a new folder each.
    const std::string prefix = leaf + "-";
    std::vector<std::string> ours;
    if (DIR *dir = opendir(base.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Six characters after the prefix match the "XXXXXX" that mkdtemp fills in, so only
            // names of that shape are taken.
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
                ours.push_back(name);
        }
        closedir(dir);
    }
    // Sorting makes every start pick the same folder when several exist.
    std::sort(ours.begin(), ours.end());
    for (const std::string &name : ours) {
        std::string candidate = XF_JoinPath(base, name);
        if (UsableFolder(candidate, false, false))
            return candidate;
    }
    std::string pattern = path + "-XXXXXX";
    // mkdtemp creates the folder with mode 0700 and a name no one else had.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

std::string XF_GetAppPath(const char *name)
{
    std::string file = ProgramFile();
    if (file.empty())
        return {};
    if (!name)
        return file;
    // The folder keeps its trailing "/", and joining adds one more; the doubled slash is then
    // removed: "/opt/p/" and "a.txt" give "/opt/p/a.txt".
    return XF_JoinPath(file.substr(0, file.rfind('/') + 1).c_str(), name);
}

std::string XF_GetAppPath(const std::string &name)
{
    return XF_GetAppPath(name.c_str());
}

void XF_SetAppFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_PathMutex);
    g_AppFileOverride = path;
}

std::string XF_GetTempPath(const char *name)
{
    std::string folder = TempFolder();
    if (folder.empty())
        return {};
    // The empty middle part adds a "/": with the folder "/tmp/corvane-1000", "a.log" gives
    // "/tmp/corvane-1000//a.log", cleaned to "/tmp/corvane-1000/a.log". A null name leaves
    // "/tmp/corvane-1000/".
    return XF_JoinPath(folder.c_str(), "", name);
}

std::string XF_GetTempPath(const std::string &name)
{
    return XF_GetTempPath(name.c_str());
}

std::string XF_JoinPath(const char *a, const char *b, const char *c, const char *d)
{
    std::string text;
    // Null parts are skipped. An empty part still adds a "/" unless it comes first.
    for (const char *part : {a, b, c, d})
        if (part)
            AppendPart(text, part);
    return CleanSeparators(std::move(text));
}

std::string XF_JoinPath(std::string_view a, std::string_view b)
{
    std::string text;
    for (std::string_view part : {a, b})
        AppendPart(text, part);
    return CleanSeparators(std::move(text));
}

std::string XF_JoinPath(std::string_view a, std::string_view b, std::string_view c)
{
    std::string text;
    for (std::string_view part : {a, b, c})
        AppendPart(text, part);
    return CleanSeparators(std::move(text));
}

std::string XF_BuildDateText(const std::string &date)
{
    // Only a text starting with a capital letter is changed. Its last blank-separated part moves
    // to the front, blanks become "-" and month names become their numbers, so "Mmm dd yyyy" gives
    // "yyyy-NN-dd".
    if (date.empty() || date[0] < 'A' || date[0] > 'Z')
        return date;
    size_t blank = date.rfind(' ');
    if (blank == std::string::npos)
        return date;
    std::string text = date.substr(blank + 1) + ' ' + date.substr(0, blank);
    for (char &ch : text)
        if (ch == ' ')
            ch = '-';
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *const kNumbers[] = {"01", "02", "03", "04", "05", "06",
                                           "07", "08", "09", "10", "11", "12"};
    for (int m = 0; m < 12; ++m)
        text = XF_ReplaceAll(text, kMonths[m], kNumbers[m]);
    return text;
}
