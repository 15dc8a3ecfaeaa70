/*
 * Drives one serial line through the descriptor in m_Fd, where -1 means closed. Open sets the line
 * up and locks it. WriteAll, BytesWaiting and ReadSome never block indefinitely, and they call
 * Close themselves once the device reports a hang-up or error. A caller therefore learns of a lost
 * device from a false or -1 return and from IsOpen turning false. WaitReadable only waits in poll,
 * and it returns true on a closed port so that a wait loop falls through to a read that reports
 * the loss.
 */
#include "SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// Builds a message such as "open: <strerror text>" from the failing step and an errno that was
// saved before any later call could change it.
std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// A write that cannot make progress for this long means the line is stuck.
constexpr int kWriteStallMs = 2000;

}  // namespace

SerialDevice::~SerialDevice()
{
    Close();
}

// Only these nine rates have a termios constant; any other rate, e.g. 250000 or 0, gives 0, and
// Open rejects that with EINVAL.
unsigned SerialDevice::SpeedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

bool SerialDevice::Open(const std::string& path, int baud, std::string* error)
{
    // Any earlier port is dropped first, so a failed Open leaves the object closed rather than
    // still on the old port.
    Close();
    m_OpenErrno = 0;
    // Every failure returns through here, which records err in m_OpenErrno and, when error is
    // non-null, the text.
    auto fail = [&](const char* what, int err) {
        m_OpenErrno = err;
        if (error)
            *error = ErrnoText(what, err);
        return false;
    };
    const speed_t speed = SpeedFor(baud);
    if (speed == 0)
        return fail("unsupported baud rate", EINVAL);

    // O_NONBLOCK stops open from waiting for a modem carrier and makes every later read and write
    // non-blocking; O_NOCTTY stops the port from becoming this process's controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("open", errno);
    // flock holds even for root, for whom TIOCEXCL means nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which may overwrite it.
        int err = errno;
        ::close(fd);
        // A lock held elsewhere is reported as EBUSY, so that through OpenErrno a caller can tell
        // a port in use from other failures.
        return fail("flock", err == EWOULDBLOCK ? EBUSY : err);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return fail("not a terminal", ENOTTY);
    }
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        int err = errno;
        ::close(fd);
        return fail("tcgetattr", err);
    }
    // Raw mode: a cooked line echoes what the controller sends and turns CR into LF.
    ::cfmakeraw(&tio);
    // The masks clear parity, the second stop bit and hardware flow control to give 8N1, and
    // CLOCAL ignores the modem lines so the port works without carrier.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0, read returns at once with whatever is queued, which may be 0
    // bytes.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        int err = errno;
        ::close(fd);
        return fail("tcsetattr", err);
    }
    ::ioctl(fd, TIOCEXCL);
    // DTR on, RTS off; pseudo-terminals refuse these, which does not matter.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &dtr);
    ::ioctl(fd, TIOCMBIC, &rts);
    // The descriptor is stored only after every required step has succeeded; each failure above
    // closes its own fd.
    m_Fd = fd;
    return true;
}

void SerialDevice::Close()
{
    if (m_Fd < 0)
        return;
    // The exclusive flag outlives our descriptor while anyone else holds the tty.
    ::ioctl(m_Fd, TIOCNXCL);
    ::close(m_Fd);
    m_Fd = -1;
}

// The 2000 ms budget restarts after every partial write, so a slow but moving line never times
// out. A full 2000 ms with no byte accepted returns false and leaves the port open, while a hard
// write error or a hang-up closes it.
bool SerialDevice::WriteAll(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    auto lastProgress = std::chrono::steady_clock::now();
    while (size > 0) {
        if (m_Fd < 0)
            return false;
        ssize_t n = ::write(m_Fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            Close();
            return false;
        }
        auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - lastProgress).count();
        if (stalled >= kWriteStallMs)
            return false;
        pollfd pfd {m_Fd, POLLOUT, 0};
        // poll waits only for the rest of the budget, e.g. 1500 ms after a 500 ms stall; a timeout
        // or POLLOUT both loop back to try write again.
        int r = ::poll(&pfd, 1, static_cast<int>(kWriteStallMs - stalled));
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT)) {
            Close();
            return false;
        }
    }
    return true;
}

int SerialDevice::BytesWaiting()
{
    if (m_Fd < 0)
        return -1;
    int count = 0;
    if (::ioctl(m_Fd, FIONREAD, &count) != 0) {
        Close();
        return -1;
    }
    if (count > 0)
        return count;
    // An empty queue on a hung-up line is the device gone.
    pollfd pfd {m_Fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        Close();
        return -1;
    }
    return 0;
}

ssize_t SerialDevice::ReadSome(void* buffer, size_t size)
{
    if (m_Fd < 0)
        return -1;
    for (;;) {
        // EAGAIN means nothing is queued. A 0 return counts as a lost device only when poll also
        // reports a hang-up or error, and any other read error closes the port.
        ssize_t n = ::read(m_Fd, buffer, size);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // 0 bytes from a non-blocking tty with VMIN=0 is ambiguous; ask poll.
        if (n == 0) {
            pollfd pfd {m_Fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return 0;
        }
        Close();
        return -1;
    }
}

bool SerialDevice::WaitReadable(int timeoutMs)
{
    if (m_Fd < 0)
        return true;
    pollfd pfd {m_Fd, POLLIN, 0};
    // A negative timeout becomes 0, so the call never blocks indefinitely; a timeout (0) and a
    // poll error (-1) both give false.
    int r = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    return r > 0;
}

}  // namespace platform
