#pragma once
// A fake /sys tree of USB devices for the device search; CORVANE_SYS_ROOT points at it while it lives.

#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class FakeSysfs {
public:
    FakeSysfs() { setenv("CORVANE_SYS_ROOT", m_Dir.Path().c_str(), 1); }
    ~FakeSysfs() { unsetenv("CORVANE_SYS_ROOT"); }

    // A device "name" with its ids; driver and tty on its first interface when given.
    void AddDevice(const std::string &name, const std::string &vendor, const std::string &product,
                   const std::string &revision, const std::string &description, const std::string &driver = "",
                   const std::string &tty = "")
    {
        const std::string device = Devices() + "/" + name;
        std::filesystem::create_directories(device);
        TempFolder::WriteBytes(device + "/idVendor", vendor + "\n");
        TempFolder::WriteBytes(device + "/idProduct", product + "\n");
        TempFolder::WriteBytes(device + "/bcdDevice", revision + "\n");
        if (!description.empty())
            TempFolder::WriteBytes(device + "/product", description + "\n");
        AddInterface(name + ":1.0", driver, tty);
    }
    // An interface folder (it has no ids of its own).
    void AddInterface(const std::string &name, const std::string &driver, const std::string &tty)
    {
        const std::string interface = Devices() + "/" + name;
        std::filesystem::create_directories(interface);
        if (!driver.empty()) {
            std::filesystem::create_directories(m_Dir.File("bus/usb/drivers/" + driver));
            std::filesystem::create_directory_symlink("../../../bus/usb/drivers/" + driver, interface + "/driver");
        }
        if (!tty.empty())
            std::filesystem::create_directories(interface + "/" + tty + "/tty/" + tty);
    }
    std::string Devices() const { return m_Dir.File("bus/usb/devices"); }

private:
    TempFolder m_Dir;
};
