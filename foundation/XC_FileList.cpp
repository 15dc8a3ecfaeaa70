/*
 * Lists one folder into the XC_Xml property bag it derives from. List reads every name with
 * readdir, filters them by pattern and sorts them. It then runs statx on each name relative to the
 * open directory and writes one numbered section for each entry that passes the attribute masks.
 * The getters read those sections back by index. Count is written as 0 first and set to the real
 * number last.
 */
#include "XC_FileList.h"

#include "XF_Path.h"
#include "XF_Text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// At least two digits: index 5 gives "F05", index 123 gives "F123".
std::string SectionName(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "F%02d", index);
    return name;
}

bool PatternMatches(const std::string &name, const std::string &pattern)
{
    if (XF_WildcardMatch(name, pattern))
        return true;
    // As on the system the lists were made for, "x.*" also matches "x" itself.
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           XF_WildcardMatch(name, pattern.substr(0, pattern.size() - 2));
}

// Unpadded UTC fields joined with "-" and ":", so a single-digit month or minute shows one digit;
// empty when the time cannot be broken down.
std::string TimeText(int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc {};
    if (!gmtime_r(&t, &utc))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// to_chars ignores the locale, so the decimal point is always "."; 1.5 gives "1.50".
std::string TwoDecimals(double value, const char *unit)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr) + unit;
}

} // namespace

std::string XC_FileList::SizeText(uint64_t bytes)
{
    constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // 1536 bytes gives "1 KB" because the KB count is truncated; 5 MiB gives "5.00 MB".
    if (bytes > GiB)
        return TwoDecimals(static_cast<double>(bytes) / GiB, " GB");
    if (bytes > MiB)
        return TwoDecimals(static_cast<double>(bytes) / MiB, " MB");
    if (bytes > KiB)
        return std::to_string(bytes / KiB) + " KB";
    return bytes == 0 ? "0 KB" : "1 KB";
}

bool XC_FileList::List(const std::string &folder, const std::string &pattern, int include, int exclude)
{
    if (folder.empty())
        return false;
    SetValue("Path", folder);
    SetValueInt("Count", 0);

    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    // "." and ".." count as matches for the return value even though they are never listed.
    bool anyMatch = false;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!PatternMatches(name, pattern))
            continue;
        anyMatch = true;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    int dirFd = dirfd(dir);
    // Names that differ only in case fall back to byte order, so "Readme" always sorts before
    // "readme".
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });

    int count = 0;
    for (const std::string &name : names) {
        struct statx st {};
        // A link counts as what it points to; a broken one as itself.
        if (statx(dirFd, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 &&
            statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            continue;
        bool isDir = S_ISDIR(st.stx_mode);
        int attribute = 0;
        // The attribute bits are computed before the masks are tested. include keeps an entry that
        // has any include bit set, and exclude drops one that has any exclude bit set; a plain
        // file fails an include of kDirectory.
        if (isDir)
            attribute |= kDirectory;
        if (name[0] == '.')
            attribute |= kHidden;
        if (!(st.stx_mode & S_IWUSR))
            attribute |= kReadOnly;
        if (include != 0 && (attribute & include) == 0)
            continue;
        if (exclude != 0 && (attribute & exclude) != 0)
            continue;

        bool hasBirth = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0;
        // count grows only for kept entries, so the sections are numbered from F00 without gaps.
        const std::string section = SectionName(count++);
        SetItemInt(section, "Attribute", attribute);
        SetItem(section, "Name", name);
        SetItem(section, "Size", std::to_string(st.stx_size));
        SetItem(section, "SizeStr", isDir ? std::string() : SizeText(st.stx_size));
        // The birth time is used when the filesystem reports a nonzero one; otherwise the
        // modification time is used.
        SetItem(section, "CreateTime", TimeText(hasBirth ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec));
        SetItem(section, "WriteTime", TimeText(st.stx_mtime.tv_sec));
    }
    // The directory stays open until here because every statx call resolves names through its
    // descriptor.
    closedir(dir);
    SetValueInt("Count", count);
    return anyMatch;
}

int XC_FileList::GetCount() const
{
    return GetValueInt("Count");
}

int XC_FileList::GetAttribute(int index) const
{
    return GetItemInt(SectionName(index), "Attribute");
}

std::string XC_FileList::GetName(int index) const
{
    return GetItem(SectionName(index), "Name");
}

std::string XC_FileList::GetFullPath(int index) const
{
    return XF_JoinPath(GetValue("Path"), GetName(index));
}
