/*
 * Wraps a platform serial device as a text-line port: Open resets the line buffer and the lost
 * reason, writes add a CR, and ReadLines and ReadLine share one partial-line buffer, so text left
 * by one is kept for the other. A failed byte count or read goes through Lost, which records the
 * port name once until the next Open. The file also lists serial ports into an XML document and
 * searches /dev for a bridge device.
 */
#include "XC_MyPort.h"

#include "XC_Log.h"
#include "XC_Xml.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fnmatch.h>

MC_MACHelper g_MACHelper;

namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

std::string XC_MyPort::DevicePath(const std::string& name)
{
    // "ttyUSB0" becomes "/dev/ttyUSB0"; "/dev/ttyS1" is kept as it is.
    return !name.empty() && name[0] == '/' ? name : "/dev/" + name;
}

bool XC_MyPort::Open(const std::string& name, int baud)
{
    // Leftovers from an earlier connection must not prefix the new one's first line.
    m_Line.clear();
    m_LineTooLong = false;
    m_LostReason.clear();
    m_Name = name;
    const std::string path = DevicePath(name);
    std::string error;
    if (!m_Device.Open(path, baud, &error)) {
        g_Log.Printf("XC_MyPort Open %s %d: %s", path.c_str(), baud, error.c_str());
        return false;
    }
    return true;
}

void XC_MyPort::Close()
{
    m_Device.Close();
    m_Line.clear();
    m_LineTooLong = false;
}

void XC_MyPort::Lost()
{
    m_Line.clear();
    m_LineTooLong = false;
    // The first reason stays until Open clears it, so repeated failures log once.
    if (!m_LostReason.empty())
        return;
    // A failed read closed the port; logged once, and the owner tells the user which port went,
    // a name that reads the same in every language.
    m_LostReason = m_Name;
    g_Log.Printf("\xEF\xBC\x81ReadFile %s", m_Name.c_str());
}

bool XC_MyPort::WriteLine(const std::string& text)
{
    // Only the first byte decides: any text after a leading 0x18 is not sent.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0x18)
        return WriteByte(0x18);
    if (text.size() > kMaxCommand) {
        g_Log.Printf("XC_MyPort WriteLine refused, %zu characters: %.40s...", text.size(), text.c_str());
        return false;
    }
    std::string line = text;
    // A CR anywhere in the text suppresses the appended one.
    if (line.find('\r') == std::string::npos)
        line += '\r';
    return m_Device.WriteAll(line.data(), line.size());
}

bool XC_MyPort::WriteByte(unsigned char byte)
{
    return m_Device.WriteAll(&byte, 1);
}

int XC_MyPort::BytesWaiting()
{
    const bool wasOpen = m_Device.IsOpen();
    const int n = m_Device.BytesWaiting();
    // Lost is called only when the port was open before the call, so a negative count on a port
    // already closed records nothing.
    if (n < 0 && wasOpen)
        Lost();
    return n;
}

std::string XC_MyPort::ReadLines(int timeoutMs)
{
    const auto start = Clock::now();
    std::string result;
    bool lastWasLf = false;
    char buffer[1024];
    for (;;) {
        int waiting = BytesWaiting();
        if (waiting <= 0) {
            if (!m_Device.IsOpen()) {
                m_Line.clear();
                break;
            }
            // Quiet after an LF: the lines so far are returned before the time-out.
            if (lastWasLf)
                break;
            long long elapsed = ElapsedMs(start);
            if (elapsed > timeoutMs)
                break;
            // Sleeps until input comes; even a zero time-out waits one short step.
            long long wait = std::max<long long>(timeoutMs - elapsed + 1, 0);
            m_Device.WaitReadable(static_cast<int>(std::clamp<long long>(wait, 1, 10000)));
            continue;
        }
        ssize_t n = m_Device.ReadSome(buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(waiting)));
        if (n < 0) {
            Lost();
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = buffer[i];
            // Only the last byte of each read decides lastWasLf, so a read ending in text resets
            // it.
            lastWasLf = c == '\n';
            if (c == '\r')
                continue;
            if (c == '\n') {
                // The LF of an overlong line ends the dropping; that line never reaches the
                // result.
                if (!m_LineTooLong)
                    result += m_Line + '\n';
                m_Line.clear();
                m_LineTooLong = false;
                continue;
            }
            if (m_LineTooLong)
                continue;
            // A line may hold at most 1022 characters, 1023 with its LF, which is kMaxLine.
            if (m_Line.size() + 1 >= kMaxLine) {
                g_Log.Printf("XC_MyPort line over %zu bytes dropped: %.40s...", kMaxLine, m_Line.c_str());
                m_Line.clear();
                m_LineTooLong = true;
                continue;
            }
            m_Line += c;
        }
    }
    return result;
}

std::string XC_MyPort::ReadLine(int timeoutMs)
{
    // A line part buffered by ReadLines belongs in front of what follows.
    std::string result = std::move(m_Line);
    m_Line.clear();
    m_LineTooLong = false;
    if (!m_Device.IsOpen())
        return result;
    // The wait happens only when nothing is waiting and no buffered part exists; a buffered part
    // is returned with whatever is waiting, without a wait.
    if (m_Device.BytesWaiting() == 0 && result.empty())
        m_Device.WaitReadable(timeoutMs);
    int waiting = BytesWaiting();
    if (waiting < 0) {
        Lost();
        return result;
    }
    if (waiting == 0)
        return result;
    // One read of at most kMaxLine bytes; the rest stays in the device for the next call.
    char buffer[kMaxLine];
    ssize_t n = m_Device.ReadSome(buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(waiting)));
    if (n < 0) {
        Lost();
        return result;
    }
    result.append(buffer, static_cast<size_t>(n));
    return result;
}

// ---------------------------------------------------------------- port list

namespace {

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int EnumClassDevices(const std::vector<platform::SerialPortInfo>& devices, XC_Xml& xml)
{
    int n = 0;
    for (const auto& d : devices) {
        // Rows are numbered from 0 over the devices kept, so skipped ones leave no gaps.
        if (d.bluetooth || d.node.empty())
            continue;
        std::string friendName, hardwareId, portName;
        if (d.fromEnvironment) {
            friendName = d.product.empty() ? BaseName(d.node) : d.product;
            hardwareId = "VIRTUAL\\SERIAL";
            portName = d.node;
        } else if (d.usb) {
            char id[40];
            // The masks keep each id to four hex digits: vendor 0x1234 and product 0x5678 give
            // USB\VID_1234&PID_5678.
            std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", d.vendorId & 0xFFFF, d.productId & 0xFFFF);
            hardwareId = id;
            // The CH340's own product string does not name the chip, which the page sorts first.
            std::string product = d.vendorId == 0x1A86 ? "USB-SERIAL CH340"
                                  : d.product.empty() ? "USB Serial Device" : d.product;
            friendName = product + " (" + BaseName(d.node) + ")";
            // The by-id path is preferred, then the by-path one, then the node.
            portName = !d.byIdPath.empty() ? d.byIdPath : !d.byPathPath.empty() ? d.byPathPath : d.node;
        }
        // A device that is neither from the environment nor USB has no hardware id and is left
        // out.
        if (hardwareId.empty())
            continue;
        xml.SetRow(n, "FriendName", friendName);
        xml.SetRow(n, "HardwareId", hardwareId);
        xml.SetRow(n, "PortName", portName);
        ++n;
    }
    xml.SetValueInt("Count", n);
    return n;
}

int EnumPorts(XC_Xml& xml)
{
    return EnumClassDevices(platform::ListSerialPorts(), xml);
}

std::string MC_MACHelper::FindPort() const
{
    std::string found;
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return found;
    while (dirent* e = ::readdir(dir)) {
        // The first match in readdir's order wins; with none the result is "".
        if (::fnmatch("tty.wchusbserial*", e->d_name, 0) == 0) {
            found = std::string("/dev/") + e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}
