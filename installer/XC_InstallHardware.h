#pragma once
// The machine's USB serial bridge (CH340: "USB\VID_1A86&PID_7523" or "...&PID_7522") among the present
// USB devices. The kernel's own ch341 driver serves it, so nothing is ever installed; what the user
// may lack is the right to open its port.

#include <string>
#include <sys/types.h>
#include <vector>

class XC_Xml;

class XC_InstallHardware {
public:
    // The sysfs root: $CORVANE_SYS_ROOT (tests point it at a fake tree), else "/sys".
    static std::string SysRoot();

    // Nothing to install here: always false, as when the system has no driver installer.
    bool InstallDriver(const std::string &hardwareId, const std::string &infPath, bool *reboot = nullptr) const;

    // One row "R%02d" per present USB device, numbered without gaps in the order of their sysfs names,
    // with DeviceDesc, FriendName, HardwareId ("USB\VID_%04X&PID_%04X&REV_%04X"), DeviceObj (the sysfs
    // name), Driver and Service (the driver bound to its first interface, empty when none) and
    // PortName ("/dev/ttyUSBn", empty when none); then "Count". Returns the count.
    int EnumDevices(XC_Xml &document) const;

    // The first present device whose hardware id begins with the prefix (letter case aside); its values
    // go into out, reset first, as values of their own. False, out untouched, when none.
    bool FindDevice(const std::string &prefix, XC_Xml *out = nullptr) const;
};

