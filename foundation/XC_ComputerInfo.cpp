/*
 * Gathers the facts for a log header from Linux system files and calls, each read separately, so
 * one failure leaves only that fact empty or 0. The constructor fills every field once.
 * XF_ReadKeyedValue serves both /proc/cpuinfo and os-release, and OneLine flattens every text
 * read, so HeaderText can join them into CR LF lines without a stray break.
 */
#include "XC_ComputerInfo.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Strips spaces, tabs, CR and LF from both ends; an all-blank or empty text gives an empty string.
std::string Trim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Keeps the header's CR LF lines intact whatever a source holds.
std::string OneLine(std::string text)
{
    for (char &ch : text)
        if (static_cast<unsigned char>(ch) < 0x20)
            ch = ' ';
    return Trim(text);
}

// Sorting the device names makes the choice repeatable: "nvme0n1" comes before "sda". The first
// device with a non-empty model line wins, and an unreadable model file just yields an empty line,
// so the loop moves on.
std::string DiskModel()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> devices;
    for (const auto &entry : fs::directory_iterator("/sys/block", ec))
        devices.push_back(entry.path().filename().string());
    std::sort(devices.begin(), devices.end());
    for (const std::string &name : devices) {
        if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram") || name.starts_with("dm-"))
            continue;
        std::ifstream in("/sys/block/" + name + "/device/model");
        std::string model;
        std::getline(in, model);
        model = OneLine(model);
        if (!model.empty())
            return model;
    }
    return {};
}

} // namespace

// Only the first line whose trimmed key matches counts, even if its value is empty; for
// /proc/cpuinfo that is the first processor's entry. Quotes are removed only when the same quote
// character opens and closes the value.
std::string XF_ReadKeyedValue(const std::string &path, const std::string &key, char separator)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(separator);
        if (at == std::string::npos || Trim(line.substr(0, at)) != key)
            continue;
        std::string value = Trim(line.substr(at + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

XC_ComputerInfo::XC_ComputerInfo()
{
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which is stored as 0.
    m_ProcessorCount = cpus > 0 ? static_cast<int>(cpus) : 0;
    m_ProcessorVendor = OneLine(XF_ReadKeyedValue("/proc/cpuinfo", "vendor_id", ':'));
    m_ProcessorName = OneLine(XF_ReadKeyedValue("/proc/cpuinfo", "model name", ':'));

    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        m_MemoryMB = static_cast<uint32_t>(static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024 / 1024);
    m_MemoryText = MemoryText(m_MemoryMB);

    m_DiskName = DiskModel();

    char host[256] = {};
    // One byte is held back from gethostname, so the zeroed buffer always ends in a terminator
    // even when the name is cut.
    if (gethostname(host, sizeof host - 1) == 0)
        m_ComputerName = OneLine(host);

    std::string os = XF_ReadKeyedValue("/etc/os-release", "PRETTY_NAME", '=');
    if (os.empty())
        os = XF_ReadKeyedValue("/usr/lib/os-release", "PRETTY_NAME", '=');
    struct utsname uts {};
    if (uname(&uts) == 0) {
        if (os.empty())
            os = uts.sysname;
        // The kernel release is appended to the pretty name, or to the kernel's own name when no
        // os-release file has one.
        os += std::string(" ") + uts.release;
    }
    m_OSText = OneLine(os);
}

std::string XC_ComputerInfo::MemoryText(uint32_t memoryMB)
{
    char text[32];
    if (memoryMB > 1024)
        std::snprintf(text, sizeof text, "%0.2f GB", memoryMB / 1024.0);
    else
        std::snprintf(text, sizeof text, "%d MB", static_cast<int>(memoryMB));
    std::string result = text;
    // A decimal point whatever the locale.
    std::replace(result.begin(), result.end(), ',', '.');
    return result;
}

std::string XC_ComputerInfo::HeaderText() const
{
    return "Computer Name  : " + m_ComputerName + "\r\n" +
           "CPU            : " + m_ProcessorVendor + " " + m_ProcessorName + " X" + std::to_string(m_ProcessorCount) + "\r\n" +
           "Memory         : " + m_MemoryText + "\r\n" +
           "Hard Disk      : " + m_DiskName + "\r\n" +
           "OS Version     : " + m_OSText + "\r\n";
}
