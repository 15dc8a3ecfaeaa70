#pragma once
// One serial port to the controller, read as text lines; the port list; the host probe.
// The port never talks to the user: a lost device is logged and reported to its owner.

#include "SerialDevice.h"
#include "SerialPorts.h"

#include <string>
#include <vector>

class XC_Xml;

class XC_MyPort {
public:
    static constexpr size_t kMaxLine = 1023;    // a received line, its LF included
    static constexpr size_t kMaxCommand = 198;  // an outgoing line before its CR

    XC_MyPort() = default;
    ~XC_MyPort() { Close(); }
    XC_MyPort(const XC_MyPort&) = delete;
    XC_MyPort& operator=(const XC_MyPort&) = delete;

    // A name that does not begin with '/' is taken as a device in /dev.
    bool Open(const std::string& name, int baud);
    // The device file of a port name: a bare name ("ttyUSB0") lives in /dev.
    static std::string DevicePath(const std::string& name);
    void Close();
    bool IsOpen() const { return m_Device.IsOpen(); }
    // The errno of the last failed Open, 0 when the device itself opened.
    int OpenErrno() const { return m_Device.OpenErrno(); }

    // One command line: CR appended unless the text holds one; a text that starts with
    // 0x18 (soft reset) sends that byte only.
    bool WriteLine(const std::string& text);
    bool WriteByte(unsigned char byte);

    // Bytes waiting; -1 (and the port closed) once the device is gone.
    int BytesWaiting();

    // Why the port went away under a read, for its owner to report; "" while it is sound.
    // Cleared by Open.
    const std::string& LostReason() const { return m_LostReason; }

    // The complete lines that arrive within timeoutMs, CRs dropped, each ending in LF.
    // Returns early once the input is quiet after a line end. A partial line stays
    // buffered for the next call.
    std::string ReadLines(int timeoutMs);

    // Raw text (CRs kept) for the settings dump: a line part still buffered, then what
    // arrives within timeoutMs (up to 1023 bytes). Empty on time-out or a lost port.
    std::string ReadLine(int timeoutMs);

    // Waits until input arrives or the device goes away, at most timeoutMs.
    void WaitInput(int timeoutMs) { m_Device.WaitReadable(timeoutMs); }

private:
    void Lost();

    platform::SerialDevice m_Device;
    std::string m_Name;
    std::string m_Line;  // the line being received, CRs left out
    bool m_LineTooLong = false;
    std::string m_LostReason;
};

// Writes the present serial ports into the document as rows "R%02d" {"FriendName",
// "HardwareId", "PortName"} with the root value "Count"; returns the number of rows.
int EnumPorts(XC_Xml& xml);
// The same from a given device list (Bluetooth and devices without an id are left out).
int EnumClassDevices(const std::vector<platform::SerialPortInfo>& devices, XC_Xml& xml);

// Probe for a Windows compatibility layer on a Unix-like host: never true in the native build.
class MC_MACHelper {
public:
    MC_MACHelper() { Detect(); }
    void Detect() { m_IsMac = false; }
    // The USB serial bridge's device file under the compatibility layer's naming, or "".
    std::string FindPort() const;

    bool m_IsMac = false;
};

extern MC_MACHelper g_MACHelper;
