/*
 * Relays a serial line between the program and a controller through a new pseudo-terminal,
 * recording what crosses it. The constructor opens the controller's port and a pty pair, holds the
 * slave open, and starts Run on a thread. Run polls the master, the controller and a wake pipe; it
 * copies program bytes to the controller with a timestamp per byte, and copies controller bytes
 * back while counting "ok" lines. m_Mutex guards m_Sent, m_Line and m_Answers, which Sent, SentAt
 * and Answers read; the destructor signals the pipe and joins before closing descriptors.
 */
#include "LineTap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void MakeRaw(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

bool WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // On EAGAIN, a 1 ms poll sleep comes before the retry; any other error makes Run end the
        // relay.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        else if (n < 0)
            ::poll(nullptr, 0, 1);
    }
    return true;
}

}  // namespace

LineTap::LineTap(const std::string& controllerPort)
{
    m_Controller = ::open(controllerPort.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Any failure here returns before the thread starts, so the destructor skips the join and
    // closes only the descriptors that did open.
    if (m_Controller < 0 || m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0 ||
        ::pipe2(m_Wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no tap on " << controllerPort << ": " << std::strerror(errno);
        return;
    }
    MakeRaw(m_Controller);
    m_SlavePath = ::ptsname(m_Master);
    // Held open, so the line does not hang up between the program's opens; raw, so nothing echoes.
    m_Slave = ::open(m_SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Slave >= 0)
        MakeRaw(m_Slave);
    m_Thread = std::thread([this] { Run(); });
}

LineTap::~LineTap()
{
    if (m_Thread.joinable()) {
        const char stop = 0;
        (void)!::write(m_Wake[1], &stop, 1);
        m_Thread.join();
    }
    for (int fd : {m_Master, m_Slave, m_Controller, m_Wake[0], m_Wake[1]})
        if (fd >= 0)
            ::close(fd);
}

std::string LineTap::Sent() const
{
    std::lock_guard lock(m_Mutex);
    std::string text;
    for (const auto& sent : m_Sent)
        text += sent.first;
    return text;
}

std::optional<LineTap::Clock::time_point> LineTap::SentAt(char byte, int nth) const
{
    std::lock_guard lock(m_Mutex);
    // Counts nth down over matching bytes, e.g. SentAt('?', 2) gives the time of the second '?';
    // an nth of 0 or below gives none.
    for (const auto& [sent, at] : m_Sent)
        if (sent == byte && --nth == 0)
            return at;
    return std::nullopt;
}

int LineTap::Answers() const
{
    std::lock_guard lock(m_Mutex);
    return m_Answers;
}

void LineTap::Run()
{
    char buffer[4096];
    for (;;) {
        pollfd fds[3] = {{m_Master, POLLIN, 0}, {m_Controller, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the thread before more bytes are relayed.
        if (fds[2].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_Master, buffer, sizeof buffer);
            if (n > 0) {
                // All bytes from one read share one timestamp, taken when the tap received them
                // and before they are written to the controller.
                const auto now = Clock::now();
                {
                    std::lock_guard lock(m_Mutex);
                    for (ssize_t i = 0; i < n; ++i)
                        m_Sent.emplace_back(buffer[i], now);
                }
                if (!WriteAll(m_Controller, buffer, static_cast<size_t>(n)))
                    return;
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(m_Controller, buffer, sizeof buffer);
            if (n > 0) {
                {
                    std::lock_guard lock(m_Mutex);
                    // Splits answers on '\n' and drops '\r', so "ok\r\n" counts as one answer; a
                    // partial line waits in m_Line across reads.
                    for (ssize_t i = 0; i < n; ++i) {
                        if (buffer[i] != '\n') {
                            if (buffer[i] != '\r')
                                m_Line += buffer[i];
                            continue;
                        }
                        m_Answers += m_Line == "ok";
                        m_Line.clear();
                    }
                }
                if (!WriteAll(m_Master, buffer, static_cast<size_t>(n)))
                    return;
            }
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN))
            return;  // the controller went away
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN))
            ::poll(nullptr, 0, 5);  // the program closed its end for now
    }
}
