/*
 * Tests the serial port wrapper against a fake controller opened on its slave path: how WriteLine
 * ends and bounds a line, how ReadLines and ReadLine return only whole lines while keeping a
 * partial one across calls, and what a vanished device or a second open of the same path does.
 * OpenPort gives each case a fresh fake and a port opened at 115200, so the wire starts empty. The
 * EnumPorts tests turn device descriptions, and ports named in an environment variable, into rows
 * of an XC_Xml list.
 */
#include "FakeGrbl.h"
#include "LinkTestUtil.h"
#include "XC_MyPort.h"
#include "XC_Xml.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace {

// grbl is declared before port, so the fake exists before the port opens on its path and outlives
// the port at destruction.
struct OpenPort {
    explicit OpenPort(FakeGrblOptions options = {}) : grbl(std::move(options))
    {
        EXPECT_TRUE(port.Open(grbl.SlavePath(), 115200));
    }
    FakeGrbl grbl;
    XC_MyPort port;
};

}  // namespace

TEST(XC_MyPort, WriteLineAddsOneCarriageReturnAtMost)
{
    struct Case {
        std::string text;
        std::string wire;
    } cases[] = {
        {"G0 X1", "G0 X1\r"},
        {"G0\r", "G0\r"},
        {"A\rB", "A\rB"},
        {"", "\r"},
        {"\x18" "abc", "\x18"},
    };
    // Each case opens its own port so Raw holds only that case's bytes: a trailing CR is not
    // doubled, an inner CR gets none added, an empty line becomes a bare CR, and a line led by
    // 0x18 goes out as that one byte, the rest dropped.
    for (const auto& c : cases) {
        OpenPort p;
        ASSERT_TRUE(p.port.WriteLine(c.text)) << c.wire;
        // Waiting until at least the expected byte count arrived and then comparing the whole
        // buffer makes any extra byte already there fail the check.
        ASSERT_TRUE(WaitFor([&] { return p.grbl.Raw().size() >= c.wire.size(); }, std::chrono::seconds(2)));
        EXPECT_EQ(p.grbl.Raw(), c.wire);
    }
    // Longer than GRBL takes anyway; the fake would report its buffer overflow.
    FakeGrblOptions tolerant;
    tolerant.onOverflow = [](const std::string&) {};
    OpenPort p(tolerant);
    AppFolder app;
    // The 198-character line is 199 bytes on the wire with its CR; one character more is refused
    // before anything is written.
    EXPECT_FALSE(p.port.WriteLine(std::string(199, 'G')));
    EXPECT_TRUE(p.port.WriteLine(std::string(198, 'G')));
}

TEST(XC_MyPort, ReadLinesReturnsCompleteLinesOnly)
{
    OpenPort p;
    // A whole line and then silence: back at once, not after the time-out.
    p.grbl.Send("ok\r\n");
    auto start = std::chrono::steady_clock::now();
    // The CR LF ending comes back as a single LF.
    EXPECT_EQ(p.port.ReadLines(5000), "ok\n");
    EXPECT_LT(MsSince(start), 1000);

    // A line and a half: the half waits for the time-out, then completes in a later call.
    p.grbl.Send("ok\r\nok");
    start = std::chrono::steady_clock::now();
    // The unfinished "ok" stays buffered, so the call runs its full 300 ms and then returns only
    // the complete line.
    EXPECT_EQ(p.port.ReadLines(300), "ok\n");
    EXPECT_GE(MsSince(start), 300);
    p.grbl.Send("\r\n");
    EXPECT_EQ(p.port.ReadLines(5000), "ok\n");

    // One line in two writes 30 ms apart is delivered whole.
    p.grbl.SetSplitReplies(30);
    p.grbl.Send("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
    EXPECT_EQ(p.port.ReadLines(5000), "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\nok\n");
    p.grbl.SetSplitReplies(-1);

    // Nothing waiting and no time: empty, promptly.
    start = std::chrono::steady_clock::now();
    // With a zero time-out and nothing waiting, the call returns at once instead of blocking.
    EXPECT_EQ(p.port.ReadLines(0), "");
    EXPECT_LT(MsSince(start), 100);
}

TEST(XC_MyPort, OverlongLineIsDroppedAndLogged)
{
    AppFolder app;
    OpenPort p;
    // Dropping the 1500-byte line may span several reads, so the loop keeps reading for up to 3 s;
    // nothing of it may reach the caller, only the following ok, and the log must name the drop.
    p.grbl.Send(std::string(1500, 'x') + "\r\nok\r\n");
    std::string got;
    auto start = std::chrono::steady_clock::now();
    while (got.find("ok\n") == std::string::npos && MsSince(start) < 3000)
        got += p.port.ReadLines(500);
    EXPECT_EQ(got, "ok\n");
    EXPECT_NE(app.Log().find("dropped"), std::string::npos);
}

TEST(XC_MyPort, ReadLineKeepsTheBufferedPartOfALine)
{
    OpenPort p;
    // ReadLines returns nothing for this partial line but keeps its bytes buffered for the
    // ReadLine calls below.
    p.grbl.Send("$0=1");
    EXPECT_EQ(p.port.ReadLines(100), "");
    p.grbl.Send("0\r\nok\r\n");
    std::string got;
    auto start = std::chrono::steady_clock::now();
    // 11 is the length of "$0=10\r\nok\r\n": unlike ReadLines, ReadLine hands back the CR LF as
    // received, and the first line joins the earlier buffered part.
    while (got.size() < 11 && MsSince(start) < 2000)
        got += p.port.ReadLine(200);
    EXPECT_EQ(got, "$0=10\r\nok\r\n");
}

TEST(XC_MyPort, VanishingDeviceEndsTheReadAndClosesThePort)
{
    OpenPort p;
    // A lone "o" never completes a line, so the read below would otherwise wait out its 5 s.
    p.grbl.Send("o");
    auto start = std::chrono::steady_clock::now();
    auto reading = std::async(std::launch::async, [&] { return p.port.ReadLines(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Vanishing while the read blocks must end it within 1 s with nothing returned and leave the
    // port closed: BytesWaiting reports -1, reads return empty and writes fail.
    p.grbl.Vanish();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(reading.get(), "");
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(p.port.IsOpen());
    EXPECT_EQ(p.port.BytesWaiting(), -1);
    EXPECT_EQ(p.port.ReadLines(0), "");
    EXPECT_FALSE(p.port.WriteLine("G0"));
}

TEST(XC_MyPort, SecondOpenOfTheSamePortFails)
{
    AppFolder app;
    OpenPort p;
    XC_MyPort other;
    // The first open holds the path, so this one fails and logs; once the first is closed the same
    // path opens.
    EXPECT_FALSE(other.Open(p.grbl.SlavePath(), 115200));
    EXPECT_NE(app.Log().find("XC_MyPort Open"), std::string::npos);
    p.port.Close();
    EXPECT_TRUE(other.Open(p.grbl.SlavePath(), 115200));
}

TEST(EnumPorts, RowsFromDevices)
{
    using platform::SerialPortInfo;
    // Of five devices, the Bluetooth one and the one with no id are left out, and the three kept
    // rows follow input order. PortName prefers the by-id link, then the by-path link, and the
    // CH340 row is named "USB-SERIAL CH340" rather than by its product string.
    std::vector<SerialPortInfo> devices(5);
    devices[0].node = "/dev/ttyACM0";  // an Arduino with its own product string
    devices[0].usb = true;
    devices[0].vendorId = 0x2341;
    devices[0].productId = 0x0043;
    devices[0].product = "Arduino Uno";
    devices[0].byIdPath = "/dev/serial/by-id/usb-Arduino_Uno_123-if00";
    devices[1].node = "/dev/rfcomm0";  // Bluetooth: left out
    devices[1].bluetooth = true;
    devices[2].node = "/dev/ttyS0";  // no id: left out
    devices[3].node = "/dev/ttyUSB0";  // CH340 without a by-id link
    devices[3].usb = true;
    devices[3].vendorId = 0x1A86;
    devices[3].productId = 0x7523;
    devices[3].product = "USB Serial";
    devices[3].byPathPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    // An entry parsed from the "path=name" form: named by its given name, opened by its path, and
    // still given a non-empty HardwareId.
    devices[4] = platform::ParseSerialPortList("/tmp/x/fake-serial=Fake GRBL")[0];

    XC_Xml xml;
    ASSERT_EQ(EnumClassDevices(devices, xml), 3);
    EXPECT_EQ(xml.GetValueInt("Count"), 3);
    EXPECT_EQ(xml.GetRow(0, "FriendName"), "Arduino Uno (ttyACM0)");
    EXPECT_EQ(xml.GetRow(0, "HardwareId"), "USB\\VID_2341&PID_0043");
    EXPECT_EQ(xml.GetRow(0, "PortName"), "/dev/serial/by-id/usb-Arduino_Uno_123-if00");
    EXPECT_EQ(xml.GetRow(1, "FriendName"), "USB-SERIAL CH340 (ttyUSB0)");
    EXPECT_EQ(xml.GetRow(1, "HardwareId"), "USB\\VID_1A86&PID_7523");
    EXPECT_EQ(xml.GetRow(1, "PortName"), "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    EXPECT_EQ(xml.GetRow(2, "FriendName"), "Fake GRBL");
    EXPECT_EQ(xml.GetRow(2, "PortName"), "/tmp/x/fake-serial");
    EXPECT_FALSE(xml.GetRow(2, "HardwareId").empty());
    // A row past Count reads as empty.
    EXPECT_EQ(xml.GetRow(3, "PortName"), "");

    XC_Xml none;
    EXPECT_EQ(EnumClassDevices({}, none), 0);
    EXPECT_EQ(none.GetValue("Count"), "0");
}

TEST(EnumPorts, ListsPortsNamedInTheEnvironment)
{
    FakeGrbl grbl;
    ::setenv("CORVANE_SERIAL_PORTS", (grbl.SlavePath() + "=Fake GRBL").c_str(), 1);
    XC_Xml xml;
    int n = EnumPorts(xml);
    ::unsetenv("CORVANE_SERIAL_PORTS");
    ASSERT_GE(n, 1);
    EXPECT_EQ(xml.GetRow(n - 1, "PortName"), grbl.SlavePath());
    EXPECT_FALSE(MC_MACHelper().m_IsMac);
}
