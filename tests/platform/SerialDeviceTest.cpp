/*
 * Tests the serial port wrapper against the fake controller's pty slave. It covers raw mode with
 * no echo and no CR translation, and an exclusive open that holds until Close. It also checks open
 * errors, the port closing itself when the device vanishes, a large write arriving whole, and
 * parsing of a semicolon-separated port list. ReadFor polls WaitReadable and ReadSome until enough
 * bytes arrive or a deadline passes.
 */
#include "FakeGrbl.h"
#include "SerialDevice.h"
#include "SerialPorts.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

using platform::SerialDevice;

namespace {

// Reads until `want` bytes arrived or the bound passes.
std::string ReadFor(SerialDevice& port, size_t want, int boundMs)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    char buf[256];
    // Stops on the wanted count, the deadline or a negative read; a read of zero bytes just loops
    // again.
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        port.WaitReadable(50);
        // Reads even if the 50 ms wait timed out, so an empty read appends nothing.
        ssize_t n = port.ReadSome(buf, sizeof buf);
        if (n < 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST(SerialDevice, RawLineNeitherEchoesNorTranslates)
{
    FakeGrbl grbl;
    SerialDevice port;
    std::string error;
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200, &error)) << error;
    grbl.Send("ok\r\n");
    EXPECT_EQ(ReadFor(port, 4, 2000), "ok\r\n");
    ASSERT_TRUE(port.WriteAll("G0\r", 3));
    ASSERT_TRUE(grbl.WaitForLine("G0", 2000));
    // A cooked line would have echoed the reply back to the controller as a command.
    EXPECT_EQ(grbl.Raw(), "G0\r");
}

TEST(SerialDevice, OpenIsExclusiveUntilClosed)
{
    FakeGrbl grbl;
    SerialDevice first, second;
    ASSERT_TRUE(first.Open(grbl.SlavePath(), 115200));
    std::string error;
    // The first port still holds the lock, so the second open fails and its error names flock.
    EXPECT_FALSE(second.Open(grbl.SlavePath(), 115200, &error));
    EXPECT_NE(error.find("flock"), std::string::npos) << error;
    first.Close();
    // Close releases the lock, and reopening at another rate works.
    EXPECT_TRUE(second.Open(grbl.SlavePath(), 9600, &error)) << error;
}

TEST(SerialDevice, OpenFailuresSayWhy)
{
    SerialDevice port;
    std::string error;
    EXPECT_FALSE(port.Open("/nonexistent/ttyUSB9", 115200, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(port.Open("/dev/null", 115200, &error));
    EXPECT_FALSE(port.IsOpen());
    FakeGrbl grbl;
    // A rate of 12345 is refused even on a working pty.
    EXPECT_FALSE(port.Open(grbl.SlavePath(), 12345, &error));
}

TEST(SerialDevice, VanishedDeviceClosesThePort)
{
    FakeGrbl grbl;
    SerialDevice port;
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
    grbl.Vanish();
    // The vanished device still wakes the wait; the read then fails, and the port reports closed.
    EXPECT_TRUE(port.WaitReadable(1000));
    char byte;
    EXPECT_EQ(port.ReadSome(&byte, 1), -1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.BytesWaiting(), -1);
}

TEST(SerialDevice, LargeWriteArrivesWhole)
{
    FakeGrblOptions options;
    // Swallows the fake's overflow reports for this oversized line.
    options.onOverflow = [](const std::string&) {};
    FakeGrbl grbl(options);
    SerialDevice port;
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
    // Far more than the pty's queue: the write has to wait and go on.
    std::string block(65536, 'A');
    block += '\r';
    ASSERT_TRUE(port.WriteAll(block.data(), block.size()));
    ASSERT_TRUE(grbl.WaitForLineCount(1, 5000));
    EXPECT_EQ(grbl.Raw().size(), block.size());
}

TEST(SerialPorts, EnvironmentListParses)
{
    // Entries split at ';' are trimmed, with an optional '=product'; the empty entry and "=x",
    // which has no node, are dropped, leaving 2.
    auto ports = platform::ParseSerialPortList("/tmp/a-serial; /dev/pts/7=Fake GRBL (pts7) ;;=x");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].node, "/tmp/a-serial");
    EXPECT_EQ(ports[0].product, "");
    EXPECT_EQ(ports[1].node, "/dev/pts/7");
    EXPECT_EQ(ports[1].product, "Fake GRBL (pts7)");
    EXPECT_TRUE(ports[1].fromEnvironment);
}
