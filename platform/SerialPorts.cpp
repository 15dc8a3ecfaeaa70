/*
 * Collects serial ports from two sources: udev tty devices that have a USB device parent or are
 * Bluetooth, and entries parsed from an environment variable. ListSerialPorts appends the
 * environment entries after the udev list without removing duplicates, so a node named in both
 * places appears twice. Each udev object is held by a unique_ptr with its unref function, so every
 * early continue or return releases it.
 */
#include "SerialPorts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <memory>

namespace platform {

namespace {

std::string Text(const char* p)
{
    return p ? std::string(p) : std::string();
}

// Reads sysfs id text as hexadecimal, e.g. "00ff" gives 255; null text gives 0.
unsigned Hex(const char* p)
{
    return p ? static_cast<unsigned>(std::strtoul(p, nullptr, 16)) : 0;
}

// All-blank input gives an empty string, which makes ParseSerialPortList skip the entry.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // rfind starting at position 0 can only match at the start, so this tests for a prefix.
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<SerialPortInfo> ListUsbSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    std::unique_ptr<udev, decltype(&udev_unref)> ctx(udev_new(), &udev_unref);
    if (!ctx)
        return ports;
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> en(
        udev_enumerate_new(ctx.get()), &udev_enumerate_unref);
    if (!en)
        return ports;
    // Every tty device is listed, including virtual consoles; the checks below keep only those
    // with a device node and a USB or Bluetooth ancestor.
    udev_enumerate_add_match_subsystem(en.get(), "tty");
    udev_enumerate_scan_devices(en.get());
    for (udev_list_entry* e = udev_enumerate_get_list_entry(en.get()); e; e = udev_list_entry_get_next(e)) {
        std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(e)), &udev_device_unref);
        if (!dev)
            continue;
        SerialPortInfo info;
        info.node = Text(udev_device_get_devnode(dev.get()));
        if (info.node.empty())
            continue;
        const std::string sysname = Text(udev_device_get_sysname(dev.get()));
        // A port is Bluetooth when its node is rfcomm or any ancestor is in the bluetooth
        // subsystem; such a port can also have a USB parent and then carries both flags.
        info.bluetooth = StartsWith(sysname, "rfcomm")
            || udev_device_get_parent_with_subsystem_devtype(dev.get(), "bluetooth", nullptr) != nullptr;
        // The parent belongs to the child device; it must not be unref'd.
        udev_device* usbDev = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
        if (!usbDev && !info.bluetooth)
            continue;
        if (usbDev) {
            info.usb = true;
            info.vendorId = Hex(udev_device_get_sysattr_value(usbDev, "idVendor"));
            info.productId = Hex(udev_device_get_sysattr_value(usbDev, "idProduct"));
            info.product = Text(udev_device_get_sysattr_value(usbDev, "product"));
        }
        // When udev made several links, only the first by-id link and the first by-path link are
        // kept.
        for (udev_list_entry* l = udev_device_get_devlinks_list_entry(dev.get()); l; l = udev_list_entry_get_next(l)) {
            std::string link = Text(udev_list_entry_get_name(l));
            if (StartsWith(link, "/dev/serial/by-id/") && info.byIdPath.empty())
                info.byIdPath = link;
            else if (StartsWith(link, "/dev/serial/by-path/") && info.byPathPath.empty())
                info.byPathPath = link;
        }
        ports.push_back(std::move(info));
    }
    // Nodes compare as plain strings, so /dev/ttyUSB10 sorts before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.node < b.node; });
    return ports;
}

std::vector<SerialPortInfo> ParseSerialPortList(const std::string& text)
{
    std::vector<SerialPortInfo> ports;
    size_t start = 0;
    // Looping while start <= size also reads the piece after the last ';'. Empty pieces, e.g. from
    // "a;;b" or a trailing ';', give empty paths and are skipped. For example " /dev/pts/3 = Sim
    // ;x" gives node "/dev/pts/3" named "Sim" and node "x" with no name.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        std::string path = entry;
        std::string name;
        // Only the first '=' splits an entry, so a name may itself contain '='.
        size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            path = entry.substr(0, eq);
            name = Trim(entry.substr(eq + 1));
        }
        path = Trim(path);
        if (path.empty())
            continue;
        SerialPortInfo info;
        info.node = path;
        info.product = name;
        info.fromEnvironment = true;
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<SerialPortInfo> ListSerialPorts()
{
    std::vector<SerialPortInfo> ports = ListUsbSerialPorts();
    // When the variable is unset nothing is added; an empty value parses to no entries.
    if (const char* env = std::getenv("CORVANE_SERIAL_PORTS")) {
        for (auto& p : ParseSerialPortList(env))
            ports.push_back(std::move(p));
    }
    return ports;
}

}  // namespace platform
