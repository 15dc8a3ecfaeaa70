#pragma once

#include <cstdint>
#include <string>

// Facts about this computer for the head of a new log file. The constructor gathers
// everything; a fact that cannot be read stays empty or 0.
//   processor count  sysconf
//   vendor, name     "vendor_id" and "model name" of /proc/cpuinfo (absent on some ARM)
//   memory           sysinfo
//   disk             the first /sys/block/*/device/model by name, skipping loop, ram,
//                    zram and device-mapper devices
//   computer name    gethostname
//   OS               PRETTY_NAME of os-release and the kernel release of uname
class XC_ComputerInfo
{
public:
    XC_ComputerInfo();
    // For tests: every fact empty or 0, nothing gathered.
    struct Empty {};
    explicit XC_ComputerInfo(Empty) {}

    // "%0.2f GB" of mb / 1024 above 1024 MB, else "%d MB".
    static std::string MemoryText(uint32_t memoryMB);
    // The five CR LF lines of the log's header.
    std::string HeaderText() const;

    int m_ProcessorCount = 0;
    std::string m_ProcessorName;
    std::string m_ProcessorVendor;
    uint32_t m_MemoryMB = 0;
    std::string m_MemoryText;
    std::string m_DiskName;
    std::string m_ComputerName;
    std::string m_OSText;
};

// Reads KEY=value lines (os-release, /proc/cpuinfo with ':' as the separator): the first
// value of key, trimmed and unquoted; empty when absent.
std::string XF_ReadKeyedValue(const std::string &path, const std::string &key, char separator);
