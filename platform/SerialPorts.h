#pragma once
// The serial ports present on this computer: USB serial bridges found through libudev,
// plus the ports named in the environment variable CORVANE_SERIAL_PORTS
// ("path" or "path=friendly name", separated by ';'), which tests and simulators use.

#include <string>
#include <vector>

namespace platform {

struct SerialPortInfo {
    std::string node;        // /dev/ttyUSB0
    std::string byIdPath;    // /dev/serial/by-id/..., empty when udev made none
    std::string byPathPath;  // /dev/serial/by-path/..., empty when udev made none
    std::string product;     // USB product string; for CORVANE_SERIAL_PORTS entries the friendly name
    unsigned vendorId = 0;
    unsigned productId = 0;
    bool usb = false;
    bool bluetooth = false;
    bool fromEnvironment = false;
};

// USB serial devices (tty subsystem with a USB parent, rfcomm marked as Bluetooth), sorted by node.
std::vector<SerialPortInfo> ListUsbSerialPorts();

// Parses a CORVANE_SERIAL_PORTS value.
std::vector<SerialPortInfo> ParseSerialPortList(const std::string& text);

// Both of the above: the udev list followed by the environment's entries.
std::vector<SerialPortInfo> ListSerialPorts();

}  // namespace platform
