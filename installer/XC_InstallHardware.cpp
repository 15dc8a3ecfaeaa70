/*
 * Lists the USB devices under the sysfs root and describes each one as a row of an XC_Xml
 * document. PresentDevices walks the device folders in sorted order and builds a Windows-style
 * hardware id from the vendor, product and release files. It also takes the driver and tty port
 * from each device's first interface. EnumDevices writes these values as rows, and FindDevice
 * searches a fresh enumeration by id prefix. InstallDriver is a stub that returns false.
 */
#include "XC_InstallHardware.h"

#include "XC_Xml.h"

#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // getline already drops the newline; trailing carriage returns and blanks are trimmed too, so
    // "1a86 " reads as "1a86".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

unsigned Hex(const fs::path &path)
{
    // Parses base 16 and keeps 16 bits, so %04X prints at most four digits: "1a86" gives 0x1A86,
    // and a missing or empty file gives 0.
    return static_cast<unsigned>(std::strtoul(FirstLine(path).c_str(), nullptr, 16) & 0xFFFF);
}

struct Device {
    std::string desc, friendly, hardwareId, object, driver, port;
};

// The driver and port of the device's first interface (<name>:1.0).
void ReadInterface(const fs::path &interface, Device &device)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(interface / "driver", ec);
    if (!ec)
        device.driver = link.filename().string();
    std::vector<std::string> ttys;
    for (const auto &item : fs::directory_iterator(interface, ec)) {
        const std::string name = item.path().filename().string();
        // A tty child named directly in the interface folder, such as "ttyUSB0", counts here; the
        // plain "tty" folder is read in the next loop.
        if (name.rfind("tty", 0) == 0 && name != "tty")
            ttys.push_back(name);
    }
    for (const auto &item : fs::directory_iterator(interface / "tty", ec))
        ttys.push_back(item.path().filename().string());
    // Sorting makes the choice repeatable when several ttys appear: the first name wins.
    std::sort(ttys.begin(), ttys.end());
    if (!ttys.empty())
        device.port = "/dev/" + ttys.front();
}

std::vector<Device> PresentDevices()
{
    const fs::path folder = fs::path(XC_InstallHardware::SysRoot()) / "bus/usb/devices";
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &item : fs::directory_iterator(folder, ec))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<Device> devices;
    for (const std::string &name : names) {
        const fs::path path = folder / name;
        if (!fs::exists(path / "idVendor"))
            continue;  // an interface, not a device
        Device device;
        char id[64];
        // Vendor "1a86", product "7523" and bcdDevice "0264" give
        // "USB\VID_1A86&PID_7523&REV_0264".
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X", Hex(path / "idVendor"),
                      Hex(path / "idProduct"), Hex(path / "bcdDevice"));
        device.hardwareId = id;
        device.object = name;
        device.desc = FirstLine(path / "product");
        ReadInterface(folder / (name + ":1.0"), device);
        // With no product text the sysfs name is used instead, and a found port is appended: "USB
        // Serial" on /dev/ttyUSB0 becomes "USB Serial (/dev/ttyUSB0)".
        device.friendly = device.desc.empty() ? name : device.desc;
        if (!device.port.empty())
            device.friendly += " (" + device.port + ")";
        devices.push_back(device);
    }
    return devices;
}

}  // namespace

std::string XC_InstallHardware::SysRoot()
{
    const char *root = std::getenv("CORVANE_SYS_ROOT");
    return root && *root ? root : "/sys";
}

bool XC_InstallHardware::InstallDriver(const std::string &, const std::string &, bool *) const
{
    return false;
}

int XC_InstallHardware::EnumDevices(XC_Xml &document) const
{
    int row = 0;
    for (const Device &device : PresentDevices()) {
        document.SetRow(row, "DeviceDesc", device.desc);
        document.SetRow(row, "FriendName", device.friendly);
        document.SetRow(row, "HardwareId", device.hardwareId);
        document.SetRow(row, "DeviceObj", device.object);
        document.SetRow(row, "Driver", device.driver);
        // Service repeats the bound driver's name; both are empty when no driver is bound.
        document.SetRow(row, "Service", device.driver);
        document.SetRow(row, "PortName", device.port);
        ++row;
    }
    document.SetValueInt("Count", row);
    return row;
}

bool XC_InstallHardware::FindDevice(const std::string &prefix, XC_Xml *out) const
{
    XC_Xml list;
    // Each call enumerates anew, so a device plugged in between two polls is seen on the next
    // call.
    const int count = EnumDevices(list);
    for (int row = 0; row < count; ++row) {
        const std::string id = list.GetRow(row, "HardwareId");
        // The length check comes first, so strncasecmp never compares past the end of a shorter
        // id; an empty prefix matches the first device.
        if (id.size() < prefix.size() || strncasecmp(id.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        if (out) {
            out->Reset();
            for (const char *key : {"HardwareId", "DeviceObj", "Driver", "Service", "FriendName", "DeviceDesc",
                                    "PortName"})
                out->SetValue(key, list.GetRow(row, key));
        }
        return true;
    }
    return false;
}
