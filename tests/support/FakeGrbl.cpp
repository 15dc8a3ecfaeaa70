/*
 * Simulates a GRBL controller (the 0.8c, 0.9 and 1.1 dialects, plus a WallDrawer firmware that
 * answers every line with ok) behind a pseudo-terminal, so the program under test opens the slave
 * path as its serial port. A thread started by the constructor polls the master side, a wake
 * eventfd and an inotify watch on the slave. OnBytes acts on realtime bytes at once and turns
 * complete lines into pending entries, which Pump answers in order through Process, Interpret and
 * Apply. Replies wait in m_Out with due times until FlushDue writes them and frees their
 * receive-buffer bytes, while Tick advances a planner of timed straight moves. All state is
 * guarded by m_Mutex, and the test-side calls lock it or wait on m_Changed, which the thread
 * signals as lines arrive, replies leave and states change.
 */
#include "FakeGrbl.h"

#include "SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Longest line the WallDrawer firmware accepts; a longer one gets error 11.
constexpr size_t kMaxLine = 80;
constexpr size_t kLineBuffer = 79;  // characters GRBL keeps of a line
constexpr double kPi = 3.14159265358979323846;

// One default setting; "$$" prints a non-empty description in parentheses after the value.
struct DefaultSetting {
    int number;
    const char* value;
    const char* description;
};

// GRBL 1.1 factory defaults (1.1 prints no descriptions).
const DefaultSetting kGrbl11[] = {
    {0, "10", ""}, {1, "25", ""}, {2, "0", ""}, {3, "0", ""}, {4, "0", ""}, {5, "0", ""}, {6, "0", ""},
    {10, "1", ""}, {11, "0.010", ""}, {12, "0.002", ""}, {13, "0", ""}, {20, "0", ""}, {21, "0", ""},
    {22, "0", ""}, {23, "0", ""}, {24, "25.000", ""}, {25, "500.000", ""}, {26, "250", ""},
    {27, "1.000", ""}, {30, "1000", ""}, {31, "0", ""}, {32, "0", ""}, {100, "250.000", ""},
    {101, "250.000", ""}, {102, "250.000", ""}, {110, "500.000", ""}, {111, "500.000", ""},
    {112, "500.000", ""}, {120, "10.000", ""}, {121, "10.000", ""}, {122, "10.000", ""},
    {130, "200.000", ""}, {131, "200.000", ""}, {132, "200.000", ""},
};

// 0.9 defaults; its homing switch is $22 and its mask settings show their bits after "mask:".
const DefaultSetting kGrbl09[] = {
    {0, "10", "step pulse, usec"}, {1, "25", "step idle delay, msec"},
    {2, "0", "step port invert mask:00000000"}, {3, "6", "dir port invert mask:00000110"},
    {4, "0", "step enable invert, bool"}, {5, "0", "limit pins invert, bool"},
    {6, "0", "probe pin invert, bool"}, {10, "3", "status report mask:00000011"},
    {11, "0.020", "junction deviation, mm"}, {12, "0.002", "arc tolerance, mm"},
    {13, "0", "report inches, bool"}, {20, "0", "soft limits, bool"}, {21, "0", "hard limits, bool"},
    {22, "0", "homing cycle, bool"}, {23, "1", "homing dir invert mask:00000001"},
    {24, "50.000", "homing feed, mm/min"}, {25, "635.000", "homing seek, mm/min"},
    {26, "250", "homing debounce, msec"}, {27, "1.000", "homing pull-off, mm"},
    {100, "250.000", "x, step/mm"}, {101, "250.000", "y, step/mm"}, {102, "250.000", "z, step/mm"},
    {110, "500.000", "x max rate, mm/min"}, {111, "500.000", "y max rate, mm/min"},
    {112, "500.000", "z max rate, mm/min"}, {120, "10.000", "x accel, mm/sec^2"},
    {121, "10.000", "y accel, mm/sec^2"}, {122, "10.000", "z accel, mm/sec^2"},
    {130, "200.000", "x max travel, mm"}, {131, "200.000", "y max travel, mm"},
    {132, "200.000", "z max travel, mm"},
};

// 0.8c numbers its settings differently: steps per mm are $0 to $2 and homing is $17.
const DefaultSetting kGrbl08c[] = {
    {0, "755.906", "x, step/mm"}, {1, "755.906", "y, step/mm"}, {2, "755.906", "z, step/mm"},
    {3, "30", "step pulse, usec"}, {4, "500.000", "default feed, mm/min"},
    {5, "500.000", "default seek, mm/min"}, {6, "28", "step port invert mask, int:00011100"},
    {7, "25", "step idle delay, msec"}, {8, "10.000", "acceleration, mm/sec^2"},
    {9, "0.050", "junction deviation, mm"}, {10, "0.100", "arc, mm/segment"},
    {11, "25", "n-arc correction, int"}, {12, "3", "n-decimals, int"},
    {13, "0", "report inches, bool"}, {14, "1", "auto start, bool"},
    {15, "0", "invert step enable, bool"}, {16, "0", "hard limits, bool"},
    {17, "0", "homing cycle, bool"}, {18, "0", "homing dir invert mask, int:00000000"},
    {19, "25.000", "homing feed, mm/min"}, {20, "250.000", "homing seek, mm/min"},
    {21, "100", "homing debounce, msec"}, {22, "1.000", "homing pull-off, mm"},
};

// These bytes are acted on the moment they arrive and never enter the line buffer or its byte
// count.
bool IsRealtime(char c)
{
    // 0x9E: 1.1's spindle stop override
    return c == '?' || c == '!' || c == '~' || c == 0x18 || static_cast<unsigned char>(c) == 0x9E;
}

// What GRBL keeps of a line as the bytes arrive: no blanks or control characters, no "/"
// (block delete is ignored), no "(...)" comment and nothing from ";" on, upper case.
std::string StripForParse(const std::string& line)
{
    // Example: "g1 x10 (move) ;note" becomes "G1X10": blanks are dropped, letters upper-cased, the
    // comment skipped and everything from ";" ignored.
    std::string out;
    bool paren = false;
    for (char c : line) {
        if (paren) {
            // The closing ")" is skipped too; an unclosed "(" drops the rest of the line.
            paren = c != ')';
            continue;
        }
        if (c == ';')
            break;
        if (c == '(') {
            paren = true;
            continue;
        }
        if (static_cast<unsigned char>(c) <= ' ' || c == '/')
            continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// GRBL's read_float: optional sign, digits and at most one point, at least one digit.
bool ReadNumber(const std::string& s, size_t& i, double& value)
{
    // On failure i is left untouched. Examples: "-1.5Y" gives -1.5 and leaves i at "Y"; "+.5"
    // gives 0.5; "1.2.3" stops at the second point with 1.2; "." alone fails, having no digit.
    size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+'))
        negative = s[j++] == '-';
    std::string digits;
    bool point = false;
    int count = 0;
    for (; j < s.size(); ++j) {
        char c = s[j];
        if (c >= '0' && c <= '9') {
            digits += c;
            ++count;
        } else if (c == '.' && !point) {
            point = true;
            digits += c;
        } else {
            break;
        }
    }
    if (count == 0)
        return false;
    // The digits are converted without their sign, which is applied afterwards.
    value = std::strtod(digits.c_str(), nullptr) * (negative ? -1 : 1);
    i = j;
    return true;
}

std::string Fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // A negative value that rounds to zero loses its sign: Fixed(-0.0004, 3) prints "-0.000" and
    // returns "0.000".
    if (s.rfind("-0", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// 0.9 prints whole numbers with a trailing point ("F600.").
std::string WholeWithPoint(double v)
{
    // Fixed rounds to a whole number, so 600 gives "600." and 599.6 gives "600.".
    return Fixed(v, 0) + ".";
}

}  // namespace

// Picks the version string for the dialect unless the options give one, loads the settings, opens
// the pty and starts the thread.
FakeGrbl::FakeGrbl(FakeGrblOptions options) : m_Options(std::move(options))
{
    switch (m_Options.firmware) {
    case GrblFirmware::Grbl08c: m_Version = "0.8c"; break;
    case GrblFirmware::Grbl09: m_Version = "0.9j"; break;
    case GrblFirmware::Grbl11: m_Version = "1.1h"; break;
    case GrblFirmware::WallDrawer: m_Version = "2.0"; break;
    }
    if (!m_Options.version.empty())
        m_Version = m_Options.version;
    // Settings load before the lock is decided, since HomingOn reads them.
    LoadSettings();
    // Starts in alarm lock when asked to, or when the homing setting is on.
    m_Locked = m_Options.locked || HomingOn();

    // Default termios of a new pty is cooked; the program has to make it raw.
    char name[128] = {};
    // The master end stays with this object; the slave's path in name is what the program opens.
    if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Kept for the inotify watch and for tests to hand to the program.
    m_SlavePath = name;
    ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_Master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
    // Other threads write to this descriptor through Wake to end the thread's poll before its
    // timeout.
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A negative bootBannerDelayMs disables the boot-on-open behaviour; otherwise every open of
    // the slave schedules a Reboot after the delay.
    if (m_Options.bootBannerDelayMs >= 0) {
        m_Notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_Notify >= 0)
            ::inotify_add_watch(m_Notify, m_SlavePath.c_str(), IN_OPEN);
    }
    // Started last, once every descriptor exists, since Run reads them.
    m_Thread = std::thread([this] { Run(); });
}

// m_Stop is set under the lock and Wake ends a pending poll at once; the join comes before the
// descriptors close, so the thread never polls a closed one.
FakeGrbl::~FakeGrbl()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    Wake();
    if (m_Thread.joinable())
        m_Thread.join();
    for (int fd : {m_Master, m_Slave, m_WakeFd, m_Notify})
        if (fd >= 0)
            ::close(fd);
}

// Appends to m_Settings, so a reload such as $RST clears the list first. WallDrawer gets no
// settings at all; a 1.1 without laser support has no $32, which makes LaserMode read 0 and
// storing $32 answer error 17. The homing option switches on $17 for 0.8c and $22 otherwise.
void FakeGrbl::LoadSettings()
{
    auto load = [&](const auto& table) {
        for (const auto& s : table)
            m_Settings.push_back({s.number, s.value, s.description});
    };
    switch (m_Options.firmware) {
    case GrblFirmware::Grbl08c: load(kGrbl08c); break;
    case GrblFirmware::Grbl09: load(kGrbl09); break;
    case GrblFirmware::Grbl11: load(kGrbl11); break;
    case GrblFirmware::WallDrawer: break;
    }
    if (m_Options.firmware == GrblFirmware::Grbl11 && !m_Options.laserCapable)
        std::erase_if(m_Settings, [](const SettingEntry& s) { return s.number == 32; });
    for (const auto& [n, v] : m_Options.extraSettings)
        m_Settings.push_back({n, v, ""});
    if (m_Options.homing) {
        int homing = m_Options.firmware == GrblFirmware::Grbl08c ? 17 : 22;
        for (auto& s : m_Settings)
            if (s.number == homing)
                s.value = "1";
    }
}

// Reads the same homing setting as LoadSettings; a missing setting, as on WallDrawer, counts as
// off.
bool FakeGrbl::HomingOn() const
{
    int homing = m_Options.firmware == GrblFirmware::Grbl08c ? 17 : 22;
    for (const auto& s : m_Settings)
        if (s.number == homing)
            return std::atof(s.value.c_str()) != 0;
    return false;
}

// Adds 1 to the eventfd counter; the thread's poll sees it readable and drains it.
void FakeGrbl::Wake() const
{
    if (m_WakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_WakeFd, &one, sizeof one);
    }
}

// ---------------------------------------------------------------- thread

void FakeGrbl::Run()
{
    // Each pass first works under the lock (vanish, due boot, Tick, due output), then polls
    // without the lock so test-side calls are not blocked while the thread waits.
    std::vector<char> buffer(4096);
    for (;;) {
        int timeout = 200;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stop)
                return;
            // Closing both pty ends models an unplugged device; queued and withheld replies are
            // dropped, and Vanish waits for m_Vanished.
            if (m_VanishRequested && !m_Vanished) {
                ::close(m_Master);
                ::close(m_Slave);
                m_Master = m_Slave = -1;
                m_Vanished = true;
                m_Out.clear();
                m_Held.clear();
                m_Changed.notify_all();
            }
            auto now = Clock::now();
            // While frozen nothing is processed or written and the master is not polled, so
            // incoming bytes wait in the pty.
            if (!m_Vanished && !m_Frozen) {
                if (m_BootPending && now >= m_BootDue) {
                    m_BootPending = false;
                    Reboot();
                }
                Tick(now);
                FlushDue(now);
            }
            auto next = m_Vanished ? Clock::time_point::max() : NextEvent();
            if (!m_Out.empty())
                next = std::min(next, m_Out.front().due);
            if (m_BootPending)
                next = std::min(next, m_BootDue);
            if (next != Clock::time_point::max()) {
                // The wait runs to just past the earliest event, capped at 200 ms: an event 37.4
                // ms away truncates to 37 and gives 38; an overdue one gives 0.
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 200));
            }
        }
        int master;
        {
            std::lock_guard lock(m_Mutex);
            // A negative descriptor makes poll skip that entry, so no bytes are read while
            // vanished or frozen.
            master = m_Vanished || m_Frozen ? -1 : m_Master;
        }
        pollfd fds[3] = {{m_WakeFd, POLLIN, 0}, {master, POLLIN, 0}, {m_Notify, POLLIN, 0}};
        int r = ::poll(fds, 3, timeout);
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(m_WakeFd, &v, sizeof v);
        }
        if (fds[2].revents & POLLIN) {
            alignas(inotify_event) char events[1024];
            bool opened = false;
            // The events are drained without being parsed; any of them counts as the slave being
            // opened.
            while (::read(m_Notify, events, sizeof events) > 0)
                opened = true;
            if (opened) {
                std::lock_guard lock(m_Mutex);
                m_BootPending = true;
                // Each open restarts the delay from now, so repeated opens postpone the boot.
                m_BootDue = Clock::now() + std::chrono::milliseconds(m_Options.bootBannerDelayMs);
            }
        }
        if (fds[1].revents & POLLIN) {
            std::lock_guard lock(m_Mutex);
            // The lock was released during poll, so a vanish may have happened since.
            if (m_Vanished)
                continue;
            ssize_t n = ::read(m_Master, buffer.data(), buffer.size());
            if (n > 0)
                OnBytes(buffer.data(), static_cast<size_t>(n));
        }
    }
}

// The master is non-blocking: when the pty is full the loop waits up to 50 ms for room and gives
// up after 2 s in all, or at once on an error other than EAGAIN or EINTR. FlushDue calls it with
// the mutex held.
bool FakeGrbl::WriteMaster(const std::string& bytes)
{
    size_t done = 0;
    auto start = Clock::now();
    while (done < bytes.size() && m_Master >= 0) {
        ssize_t n = ::write(m_Master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() - start > std::chrono::seconds(2))
            return false;
        pollfd pfd {m_Master, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
    }
    return true;
}

void FakeGrbl::FlushDue(Clock::time_point now)
{
    while (!m_Out.empty() && m_Out.front().due <= now) {
        Out out = std::move(m_Out.front());
        m_Out.pop_front();
        if (!out.bytes.empty())
            WriteMaster(out.bytes);
        // A line's bytes go back to the receive buffer only when its reply is written. The clamp
        // covers a reset or alarm that already zeroed m_Unacked.
        m_Unacked = std::max(0, m_Unacked - out.releases);
        m_Changed.notify_all();
    }
}

void FakeGrbl::QueueOut(std::string bytes, int releases, int delayMs)
{
    // A reply is never due before the one queued ahead of it, so a later entry with a shorter
    // delay still follows in order.
    auto due = std::max(Clock::now() + std::chrono::milliseconds(delayMs), m_LastDue);
    // Splitting sends the first half at once and the rest after the gap; only the second part
    // frees the buffer bytes. A 4-byte reply goes out as 2 bytes, then 2 more gapMs later.
    if (m_SplitGapMs >= 0 && bytes.size() > 1) {
        size_t half = bytes.size() / 2;
        m_Out.push_back({bytes.substr(0, half), due, 0});
        due += std::chrono::milliseconds(m_SplitGapMs);
        m_Out.push_back({bytes.substr(half), due, releases});
    } else {
        m_Out.push_back({std::move(bytes), due, releases});
    }
    m_LastDue = due;
    Wake();
}

void FakeGrbl::QueueAck(std::string reply, int releases, int extraDelayMs)
{
    // A status report held back by SetStatusAfterOk rides on the next acknowledgement.
    if (!m_PendingStatus.empty()) {
        reply += m_PendingStatus;
        m_PendingStatus.clear();
    }
    // A withheld reply keeps its releases, so its bytes stay counted in the buffer until
    // ReleaseAcks queues it.
    if (m_Withhold) {
        m_Held.push_back({std::move(reply), Clock::time_point {}, releases});
        m_Changed.notify_all();
        return;
    }
    QueueOut(std::move(reply), releases, m_ReplyDelayMs + extraDelayMs);
}

// Uses the test's overflow callback when one is given; otherwise the current test fails.
void FakeGrbl::Report(const std::string& what)
{
    if (m_Options.onOverflow)
        m_Options.onOverflow(what);
    else
        ADD_FAILURE() << "fake GRBL: " << what;
}

// Every byte is recorded in m_Raw; realtime bytes are also logged with their arrival time.
void FakeGrbl::OnBytes(const char* data, size_t size)
{
    auto now = Clock::now();
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        m_Raw += c;
        if (IsRealtime(c)) {
            m_Realtime.emplace_back(c, now);
            if (c == 0x18) {
                OnReset();
            } else if (c == '!') {
                OnFeedHold(now);
            } else if (c == '~') {
                OnResume(now);
            } else if (static_cast<unsigned char>(c) == 0x9E) {
                // Only while a hold is complete; a second one gives the spindle back.
                if (m_Options.firmware == GrblFirmware::Grbl11 && m_Hold == HoldPhase::Held)
                    m_SpindleStopped = !m_SpindleStopped;
            } else if (c == '?' && !m_Silent && SpeedMatches()) {
                // Tick first, so the report shows the position at this moment.
                Tick(now);
                std::string status = Eol(Status());
                if (m_StatusAfterOk)
                    m_PendingStatus = status;
                else
                    QueueOut(status, 0, 0);
            }
            continue;
        }
        const bool end = c == '\r' || c == '\n';
        // The buffer in use after this byte: unacknowledged lines, the bytes of the unfinished
        // line, and this byte.
        const int usedAfter = m_Unacked + static_cast<int>(m_Partial.size()) + 1;
        // Over the limit the byte is dropped, and the overflow is reported once per line; a line
        // end is still taken, so the damaged line completes and gets answered.
        if (usedAfter > kBufferSize) {
            // The real controller drops the byte, which corrupts the line.
            if (!m_PartialOverflowed)
                Report("receive buffer overflow: " + std::to_string(m_Unacked)
                       + " bytes of unacknowledged lines, then \"" + m_Partial + "\" and more");
            m_Overflowed = true;
            m_PartialOverflowed = true;
            if (!end)
                continue;
        }
        m_MaxUsed = std::max(m_MaxUsed, usedAfter);
        if (!end) {
            m_Partial += c;
            continue;
        }
        std::string line = std::move(m_Partial);
        m_Partial.clear();
        m_PartialOverflowed = false;
        m_Lines.push_back({line, now});
        // A line takes its length plus one for its end byte. A CR LF pair ends two lines, the
        // second empty, and each gets its own answer.
        m_Unacked += static_cast<int>(line.size()) + 1;
        m_Changed.notify_all();
        OnLine(line);
    }
}

// Compares the output speed the program set on its end of the pty with the configured baud mapped
// through SerialDevice::SpeedFor; false once the device has vanished.
bool FakeGrbl::SpeedMatches() const
{
    if (m_Slave < 0)
        return false;
    termios tio {};
    if (::tcgetattr(m_Slave, &tio) != 0)
        return false;
    return cfgetospeed(&tio) == platform::SerialDevice::SpeedFor(m_Options.baud);
}

void FakeGrbl::OnLine(const std::string& line)
{
    // The pending entry carries the bytes its reply will free.
    m_Pending.push_back({line, static_cast<int>(line.size()) + 1, {}, false});
    Pump(Clock::now());
}

// 1.1 and WallDrawer give only the number; the older dialects give text, so Err(22) on 0.9 is
// "error: Undefined feed rate", and an unlisted code falls back to "Invalid gcode ID:".
std::string FakeGrbl::Err(int code, const char* text) const
{
    if (m_Options.firmware == GrblFirmware::Grbl11 || m_Options.firmware == GrblFirmware::WallDrawer)
        return Eol("error:" + std::to_string(code));
    if (!text) {
        switch (code) {
        case 1: text = "Expected command letter"; break;
        case 2: text = "Bad number format"; break;
        case 3: text = "Invalid statement"; break;
        case 4: text = "Value < 0"; break;
        case 5: text = "Setting disabled"; break;
        case 6: text = "Value < 3 usec"; break;
        case 8: text = m_Options.firmware == GrblFirmware::Grbl08c ? "Busy or queued" : "Not idle"; break;
        case 9: text = "Alarm lock"; break;
        case 11: text = "Line overflow"; break;
        case 20: text = "Unsupported command"; break;
        case 21: text = "Modal group violation"; break;
        case 22: text = "Undefined feed rate"; break;
        default: return Eol("error: Invalid gcode ID:" + std::to_string(code));
        }
    }
    return Eol(std::string("error: ") + text);
}

// 1.1 wraps feedback as "[MSG:...]", the other dialects as "[...]".
std::string FakeGrbl::Msg(const std::string& text) const
{
    if (m_Options.firmware == GrblFirmware::Grbl11)
        return Eol("[MSG:" + text + "]");
    return Eol("[" + text + "]");
}

// ---------------------------------------------------------------- motion

bool FakeGrbl::LaserMode() const
{
    // Only 1.1 has laser mode, switched on by a non-zero $32.
    return m_Options.firmware == GrblFirmware::Grbl11 && SettingValue(32, 0) != 0;
}

// The first setting with that number wins; a missing one gives the fallback.
double FakeGrbl::SettingValue(int number, double fallback) const
{
    for (const auto& s : m_Settings)
        if (s.number == number)
            return std::atof(s.value.c_str());
    return fallback;
}

// Interpolates along the front move from m_MoveStart: a move from X 0 to X 10 lasting 1000 ms is
// at X 2.5 after 250 ms. During a complete hold m_Pos already holds the stopping point.
FakeGrbl::Axes FakeGrbl::PositionAt(Clock::time_point now) const
{
    if (m_Planner.empty() || m_Hold == HoldPhase::Held)
        return m_Pos;
    // Slowing down ends at m_SlowUntil, whether or not the thread has noted the complete hold yet.
    if (m_Hold == HoldPhase::Slowing)
        now = std::min(now, m_SlowUntil);
    const Move& m = m_Planner.front();
    double done = std::chrono::duration<double, std::milli>(now - m_MoveStart).count();
    // A move of zero duration counts as finished.
    double f = m.ms <= 0 ? 1.0 : std::clamp(done / m.ms, 0.0, 1.0);
    Axes p;
    for (int i = 0; i < 3; ++i)
        p[i] = m.from[i] + (m.to[i] - m.from[i]) * f;
    return p;
}

// Finishes every move whose end time has passed, moving m_MoveStart to that end so the next move
// is timed from there without drift. A hold that has finished slowing cuts the front move to where
// the machine stood and keeps only its remaining time.
void FakeGrbl::Tick(Clock::time_point now)
{
    using Ms = std::chrono::duration<double, std::milli>;
    auto limit = now;
    if (m_Hold == HoldPhase::Slowing)
        limit = std::min(now, m_SlowUntil);
    bool changed = false;
    if (m_Hold != HoldPhase::Held) {
        while (!m_Planner.empty()) {
            // The move's end time; while slowing, limit is capped at m_SlowUntil, so no move
            // finishes after the hold has stopped the machine.
            auto end = m_MoveStart + std::chrono::duration_cast<Clock::duration>(Ms(m_Planner.front().ms));
            if (end > limit)
                break;
            m_Pos = m_Planner.front().to;
            m_Planner.pop_front();
            m_MoveStart = end;
            changed = true;
        }
    }
    if (m_Hold == HoldPhase::Slowing && now >= m_SlowUntil) {
        if (!m_Planner.empty()) {
            Move& m = m_Planner.front();
            double done = std::max(0.0, Ms(m_SlowUntil - m_MoveStart).count());
            // Taken while m.ms still holds the full duration. Example: a 1000 ms move held 400 ms
            // in starts again from its 40% point with 600 ms left.
            m.from = PositionAt(m_SlowUntil);
            m.ms = std::max(0.0, m.ms - done);
            m_Pos = m.from;
        }
        // 0.8c ends a hold with nothing left to do in Idle.
        m_Hold = m_Options.firmware == GrblFirmware::Grbl08c && m_Planner.empty() ? HoldPhase::None : HoldPhase::Held;
        changed = true;
    }
    // With nothing planned the clock keeps up with now, so the next planned move is timed from
    // when it arrives.
    if (m_Planner.empty() && m_Hold == HoldPhase::None)
        m_MoveStart = now;
    // An emptied planner or an ended hold or dwell can let waiting lines through.
    Pump(now);
    if (changed)
        m_Changed.notify_all();
}

// The next time the thread has to act: the front move's end, the end of slowing or the end of a
// dwell.
FakeGrbl::Clock::time_point FakeGrbl::NextEvent() const
{
    using Ms = std::chrono::duration<double, std::milli>;
    auto next = Clock::time_point::max();
    if (!m_Planner.empty() && m_Hold != HoldPhase::Held)
        next = m_MoveStart + std::chrono::duration_cast<Clock::duration>(Ms(m_Planner.front().ms));
    if (m_Hold == HoldPhase::Slowing)
        next = std::min(next, m_SlowUntil);
    if (m_Dwelling)
        next = std::min(next, m_DwellUntil);
    return next;
}

// Ignored while locked, in check mode, already in a hold, or on WallDrawer. With moves planned the
// machine slows for holdDecelMs divided by speed, for example 200 ms at speed 2 gives 100 ms; an
// idle 0.9 or 1.1 is held at once, an idle 0.8c not at all.
void FakeGrbl::OnFeedHold(Clock::time_point now)
{
    Tick(now);
    if (m_Locked || m_CheckMode || m_Hold != HoldPhase::None
        || m_Options.firmware == GrblFirmware::WallDrawer)
        return;
    if (!m_Planner.empty()) {
        m_Hold = HoldPhase::Slowing;
        m_SlowUntil = now + std::chrono::microseconds(
                                static_cast<long long>(m_Options.holdDecelMs * 1000.0 / m_Options.speed));
    } else if (m_Options.firmware != GrblFirmware::Grbl08c) {
        m_Hold = HoldPhase::Held;  // 0.8c holds only a running cycle
    }
    m_Changed.notify_all();
    Wake();
}

// The shortened front move restarts its remaining time from now.
void FakeGrbl::OnResume(Clock::time_point now)
{
    Tick(now);
    if (m_Hold != HoldPhase::Held)
        return;  // a hold still slowing down cannot resume yet
    // 1.1 says so when the cycle start gives back a spindle the hold had stopped (by the override,
    // or by itself in laser mode).
    if (m_Options.firmware == GrblFirmware::Grbl11 && m_Modal.spindle != 5 && (m_SpindleStopped || LaserMode()))
        QueueOut(Msg("Restoring spindle"), 0, 0);
    m_Hold = HoldPhase::None;
    m_SpindleStopped = false;  // the cycle start gives the spindle back first
    m_MoveStart = now;
    m_Changed.notify_all();
    Pump(now);
    Wake();
}

// Keeps the position reached at this moment and makes it the planning start, then drops the
// planned moves and every pending line unanswered.
void FakeGrbl::StopMotion(Clock::time_point now)
{
    m_Pos = PositionAt(now);
    m_PlanPos = m_Pos;
    m_Planner.clear();
    m_Hold = HoldPhase::None;
    m_SpindleStopped = false;
    m_Dwelling = false;
    m_ProgramPause = false;
    m_Pending.clear();
    m_MoveStart = now;
}

// Zeroing the report counters makes the next 1.1 status report include WCO at once.
void FakeGrbl::ResetParser()
{
    m_Modal = Modal {};
    m_G92 = {};
    m_WcoCounter = 0;
    m_OvCounter = 0;
    m_CheckMode = false;
}

// Checked in order of priority: forced state, alarm, check mode, hold phase, then Run or Idle. A
// forced "Hold" reads "Hold:0" on 1.1 and WallDrawer.
std::string FakeGrbl::StateNow() const
{
    const bool v11 = m_Options.firmware == GrblFirmware::Grbl11 || m_Options.firmware == GrblFirmware::WallDrawer;
    if (m_Forced)
        return v11 && *m_Forced == "Hold" ? "Hold:0" : *m_Forced;
    if (m_Locked)
        return "Alarm";
    if (m_CheckMode)
        return "Check";
    if (m_Hold == HoldPhase::Slowing)
        return v11 ? "Hold:1" : "Hold";
    if (m_Hold == HoldPhase::Held) {
        if (v11)
            return "Hold:0";
        return m_Options.firmware == GrblFirmware::Grbl08c ? "Queue" : "Hold";
    }
    return m_Planner.empty() ? "Idle" : "Run";
}

// Run, Queue and any hold refuse "$$" and other settings commands.
bool FakeGrbl::Busy() const
{
    std::string s = StateNow();
    return s == "Run" || s == "Queue" || s.rfind("Hold", 0) == 0;
}

bool FakeGrbl::IdleOrAlarm() const
{
    std::string s = StateNow();
    return s == "Idle" || s == "Alarm";
}

// Blocked lines stay pending until the hold ends.
bool FakeGrbl::LinesBlocked() const
{
    // 1.1 reads no line while a hold is complete, 0.9 from the moment it starts.
    switch (m_Options.firmware) {
    case GrblFirmware::Grbl11: return m_Hold == HoldPhase::Held;
    case GrblFirmware::Grbl09: return m_Hold != HoldPhase::None;
    default: return false;
    }
}

// In laser mode the power follows the running move, and standing still an M3 shows S while M4
// shows 0; during a hold a laser or an overridden spindle shows 0.
double FakeGrbl::ShownPower() const
{
    if (m_Modal.spindle == 5)
        return 0;
    if (m_Hold != HoldPhase::None)
        return LaserMode() || m_SpindleStopped ? 0 : m_Modal.s;
    if (!LaserMode())
        return m_Modal.s;
    if (!m_Planner.empty())
        return m_Planner.front().power;
    return m_Modal.spindle == 3 ? m_Modal.s : 0;  // M4 is dynamic: off while standing
}

// ---------------------------------------------------------------- lines

void FakeGrbl::Pump(Clock::time_point now)
{
    // Answers pending lines strictly in order; each pass either answers the front line or returns,
    // leaving it at the front for a later Tick, resume or arriving line.
    while (!m_Pending.empty()) {
        // An M0 line waits here until its hold has ended.
        if (m_ProgramPause) {
            // Like the firmware, M0 is answered once the cycle start ended its hold.
            if (m_Hold != HoldPhase::None)
                return;
            m_ProgramPause = false;
            Pending done = std::move(m_Pending.front());
            m_Pending.pop_front();
            m_Replies.push_back({done.text, "ok"});
            QueueAck(done.prefix + Eol("ok"), done.releases, 0);
            continue;
        }
        // The G4 line is answered only once its dwell has run out.
        if (m_Dwelling) {
            if (now < m_DwellUntil)
                return;
            m_Dwelling = false;
            Pending done = std::move(m_Pending.front());
            m_Pending.pop_front();
            m_Replies.push_back({done.text, "ok"});
            QueueAck(done.prefix + Eol("ok"), done.releases, 0);
            continue;
        }
        // Blocking applies only to lines the controller would understand; silent or mismatched
        // lines are consumed below.
        if (LinesBlocked() && !m_Silent && SpeedMatches())
            return;
        Pending& p = m_Pending.front();
        if (m_Silent || !SpeedMatches()) {
            // An empty output still frees the line's buffer bytes when its turn comes.
            QueueOut("", p.releases, 0);  // the controller took the bytes but could not make sense of them
            m_Pending.pop_front();
            continue;
        }
        std::string reply;
        int extraDelay = 0;
        auto scripted = m_Scripted.find(p.text);
        // Scripted replies match the raw text; once a waiting line has been stripped its text no
        // longer is the raw line, so it is not looked up again.
        if (scripted != m_Scripted.end() && !p.stripped) {
            reply = scripted->second;
        } else {
            Outcome o = Process(p, now);
            if (o.wait)
                return;
            if (o.dwellMs >= 0) {
                m_Dwelling = true;
                // The dwell is scaled by speed and the line stays at the front until it ends.
                m_DwellUntil = now + std::chrono::microseconds(static_cast<long long>(o.dwellMs * 1000.0 / m_Options.speed));
                Wake();
                continue;
            }
            if (o.pauses) {
                m_ProgramPause = true;
                continue;
            }
            reply = p.prefix + o.reply;
            extraDelay = o.extraDelayMs;
            // After a successful reset the lines behind it are never answered, so their bytes are
            // freed now; the resetting line goes back to the front so its own reply still goes out
            // below.
            if (o.resetAfter) {
                Pending done = std::move(m_Pending.front());
                m_Pending.pop_front();
                for (const auto& lost : m_Pending)
                    m_Unacked = std::max(0, m_Unacked - lost.releases);
                StopMotion(now);
                ResetParser();
                m_Pending.push_front(std::move(done));
            }
        }
        Pending done = std::move(m_Pending.front());
        m_Pending.pop_front();
        std::string ack = reply;
        // Only the reply's last line is recorded: "[MSG:Pgm End]" followed by "ok" is logged as
        // "ok".
        while (!ack.empty() && (ack.back() == '\n' || ack.back() == '\r'))
            ack.pop_back();
        size_t nl = ack.find_last_of("\r\n");
        m_Replies.push_back({done.text, nl == std::string::npos ? ack : ack.substr(nl + 1)});
        QueueAck(std::move(reply), done.releases, extraDelay);
    }
}

// A parsed and checked line, ready to run.
struct FakeGrbl::Planned {
    // Copies of the offsets are changed here and applied by Apply only when wcoChanged is set; end
    // is the planning position after the line.
    Modal modal;
    Axes g92 {};
    bool wcoChanged = false;
    std::array<Axes, 6> coords {};
    bool sync = false;
    double dwellMs = -1;
    std::vector<Move> moves;
    Axes end {};
    bool pause = false;
    bool programEnd = false;
};

// WallDrawer accepts any line up to kMaxLine characters. The other dialects strip the line once,
// then handle $ lines, the alarm lock and G-code.
FakeGrbl::Outcome FakeGrbl::Process(Pending& p, Clock::time_point now)
{
    const std::string ok = Eol("ok");
    if (m_Options.firmware == GrblFirmware::WallDrawer) {
        if (p.text.size() > kMaxLine)
            return {false, Err(11)};
        return {false, ok};
    }
    if (!p.stripped) {
        p.text = StripForParse(p.text);
        p.stripped = true;
        // Example: a 100-character stripped line gives one error 11 and the last 20 characters are
        // read as a new line.
        if (m_Options.firmware != GrblFirmware::Grbl11) {
            // 0.9 answers an overflow at once and reads the rest as a new line.
            while (p.text.size() > kLineBuffer) {
                p.prefix += Err(11);
                p.text = p.text.substr(kLineBuffer + 1);
            }
        }
    }
    const std::string& line = p.text;
    // 1.1 rejects an over-long line whole.
    if (line.size() > kLineBuffer)
        return {false, Err(11)};
    if (line.empty())
        return {false, ok};
    if (line[0] == '$') {
        Outcome o;
        o.reply = System(line);
        // Only a successful $RST or leaving check mode resets the parser and drops what follows.
        o.resetAfter = (line.rfind("$RST=", 0) == 0 || (line == "$C" && m_CheckMode)) && o.reply.find("error") == std::string::npos;
        // A successful homing answers 50 ms late.
        if (line == "$H" && o.reply == ok)
            o.extraDelayMs = 50;
        return o;
    }
    // While locked every G-code line gets error 9; $ lines are handled above.
    if (m_Locked)
        return {false, Err(9)};
    Planned plan;
    if (int code = Interpret(line, plan))
        return {false, Err(code)};
    return Apply(plan, now);
}

// Returns 0 and fills plan, or the first error code. groups, words, axisWords and ijkWords are bit
// sets of the modal groups, letters, XYZ and IJK words seen on this line.
int FakeGrbl::Interpret(const std::string& line, Planned& plan) const
{
    // The order of the checks follows the firmware's parser, so the first fault gives the code.
    enum { NoAxisCommand, NonModalAxis, MotionAxis };
    const Modal& was = m_Modal;
    Modal m = was;
    int axisCommand = NoAxisCommand;
    int nonModal = 0;  // 4, 10, 28, 30, 53, 92, and 281/301/921 for the .1 forms
    unsigned groups = 0;
    unsigned words = 0;
    unsigned axisWords = 0;
    unsigned ijkWords = 0;
    Axes xyz {}, ijk {};
    double f = 0, s = was.s, p = 0, r = 0;
    int l = 0;
    int flowWord = -1;
    auto bit = [](char c) { return 1u << (c - 'A'); };
    size_t i = 0;
    while (i < line.size()) {
        char letter = line[i];
        if (letter < 'A' || letter > 'Z')
            return 1;
        ++i;
        double value;
        if (!ReadNumber(line, i, value))
            return 2;
        // G38.2 splits into 38 and 20, G92.1 into 92 and 10, G1 into 1 and 0; rounding keeps float
        // error out of the fraction.
        int whole = static_cast<int>(std::trunc(value));
        int mantissa = static_cast<int>(std::lround(100 * (value - whole)));
        int group = -1;
        if (letter == 'G') {
            switch (whole) {
            case 10: case 28: case 30: case 92:
                // Only the plain G10, G28, G30 and G92 claim the axis words, so G28.1 or G92.1 do
                // not.
                if (mantissa == 0) {
                    if (axisCommand)
                        return 24;
                    axisCommand = NonModalAxis;
                }
                [[fallthrough]];
            case 4: case 53:
                group = 0;
                nonModal = whole;
                if (whole == 28 || whole == 30 || whole == 92) {
                    if (mantissa != 0 && mantissa != 10)
                        return 20;
                    // G28.1 becomes 281 and G92.1 921; the fraction is cleared so the check for
                    // error 23 below passes.
                    nonModal = whole * 10 + mantissa / 10;
                    if (mantissa == 0)
                        nonModal = whole;
                    mantissa = 0;
                }
                break;
            case 0: case 1: case 2: case 3: case 38:
                if (axisCommand)
                    return 24;
                axisCommand = MotionAxis;
                [[fallthrough]];
            case 80:
                group = 1;
                m.motion = whole;
                // G38.2 to G38.5 are accepted and all stored as motion 38.
                if (whole == 38) {
                    if (mantissa != 20 && mantissa != 30 && mantissa != 40 && mantissa != 50)
                        return 20;
                    mantissa = 0;
                }
                break;
            case 17: case 18: case 19: group = 2; m.plane = whole - 17; break;
            // G91.1 takes group 4; G90.1 gives error 20.
            case 90: case 91:
                if (mantissa == 0) {
                    group = 3;
                    m.absolute = whole == 90;
                } else {
                    group = 4;
                    if (mantissa != 10 || whole == 90)
                        return 20;
                    mantissa = 0;
                }
                break;
            case 93: case 94: group = 5; m.inverseTime = whole == 93; break;
            case 20: case 21: group = 6; m.inches = whole == 20; break;
            case 40: group = 7; break;
            case 43: case 49:
                group = 8;
                if (whole == 43 && mantissa != 10)
                    return 20;
                mantissa = 0;
                break;
            case 54: case 55: case 56: case 57: case 58: case 59: group = 12; m.coord = whole - 54; break;
            case 61:
                group = 13;
                if (mantissa != 0)
                    return 20;
                break;
            default: return 20;
            }
            // Any other fractional G word gives error 23.
            if (mantissa > 0)
                return 23;
            // Two words of one modal group, such as "G0G1", give error 21.
            if (groups & (1u << group))
                return 21;
            groups |= 1u << group;
            continue;
        }
        if (letter == 'M') {
            if (mantissa > 0)
                return 23;
            switch (whole) {
            case 0: case 1: case 2: case 30:
                group = 14;
                flowWord = whole;
                // M1 takes group 14 but leaves the program flow unchanged.
                if (whole != 1)  // M1 (optional stop) is ignored
                    m.flow = whole;
                break;
            case 3: case 4: case 5: group = 15; m.spindle = whole; break;
            case 8: case 9: group = 16; m.coolant = whole; break;
            default: return 20;
            }
            if (groups & (1u << group))
                return 21;
            groups |= 1u << group;
            continue;
        }
        switch (letter) {
        case 'F': f = value; break;
        case 'I': ijk[0] = value; ijkWords |= 1; break;
        case 'J': ijk[1] = value; ijkWords |= 2; break;
        case 'K': ijk[2] = value; ijkWords |= 4; break;
        case 'L': l = whole; break;
        case 'N': break;
        case 'P': p = value; break;
        case 'R': r = value; break;
        case 'S': s = value; break;
        case 'T':
            // A tool number above 255 is an error only on 1.1.
            if (value > 255 && m_Options.firmware == GrblFirmware::Grbl11)
                return 38;
            m.tool = whole;
            break;
        case 'X': xyz[0] = value; axisWords |= 1; break;
        case 'Y': xyz[1] = value; axisWords |= 2; break;
        case 'Z': xyz[2] = value; axisWords |= 4; break;
        default: return 20;
        }
        // A letter given twice, such as "X1X2", gives error 25.
        if (words & bit(letter))
            return 25;
        // Negative F, N, P, T or S gives error 4.
        if (std::strchr("FNPTS", letter) && value < 0)
            return 4;
        words |= bit(letter);
    }
    // Axis words with no G command move in the active motion mode.
    if (axisWords && !axisCommand)
        axisCommand = MotionAxis;

    const double unit = m.inches ? 25.4 : 1.0;
    // Feed: with units per minute the modal feed carries over.
    if (m.inverseTime) {
        if (axisCommand == MotionAxis && m.motion != 0 && m.motion != 80 && !(words & bit('F')))
            return 22;
    } else if (!(words & bit('F'))) {
        f = was.inverseTime ? 0 : was.feed;
    } else {
        f *= unit;
    }
    m.feed = f;
    m.s = s;
    // These words are fully used; every other word must be consumed by a later step or the line
    // fails with error 36.
    words &= ~(bit('N') | bit('F') | bit('S') | bit('T'));

    if (nonModal == 4) {
        if (!(words & bit('P')))
            return 28;
        words &= ~bit('P');
    }
    const Axes coord = m_Coords[static_cast<size_t>(m.coord)];
    plan.coords = m_Coords;
    plan.g92 = m_G92;
    // Axes not named keep the planning position, the end of the last planned move rather than the
    // current position.
    Axes target = m_PlanPos;
    if (axisCommand)
        for (int a = 0; a < 3; ++a)
            if (axisWords & (1u << a)) {
                // Absolute targets add the active work offset and G92: with G54 X at 5 and G92 X
                // at 2, "G90X10" aims at machine X 17. G53 takes machine coordinates, relative
                // mode adds to the planning position.
                double v = xyz[a] * unit;
                if (nonModal == 53)
                    target[a] = v;
                else if (m.absolute)
                    target[a] = v + coord[a] + m_G92[a];
                else
                    target[a] = m_PlanPos[a] + v;
            }
    switch (nonModal) {
    // L2 stores the values as the offset; L20 sets it so the planning position reads as the value:
    // at X 30 with no G92, "G10L20P1X10" sets G54 X to 20. P0 means the active system.
    case 10: {
        // The firmware's order: axis words, then L and P, then the slot, then L's value.
        if (!axisWords)
            return 26;
        if (!(words & bit('L')) || !(words & bit('P')))
            return 28;
        int which = static_cast<int>(std::trunc(p));
        if (which < 0 || which > 6)
            return 29;
        if (l != 2 && l != 20)
            return 20;
        size_t index = static_cast<size_t>(which == 0 ? m.coord : which - 1);
        for (int a = 0; a < 3; ++a)
            if (axisWords & (1u << a))
                plan.coords[index][a] = l == 2 ? xyz[a] * unit : m_PlanPos[a] - m_G92[a] - xyz[a] * unit;
        plan.wcoChanged = true;
        words &= ~(bit('L') | bit('P'));
        // G10's axis words set offsets and cause no motion.
        axisCommand = NoAxisCommand;
        break;
    }
    case 92:
        if (!axisWords)
            return 26;
        for (int a = 0; a < 3; ++a)
            if (axisWords & (1u << a))
                plan.g92[a] = m_PlanPos[a] - coord[a] - xyz[a] * unit;
        plan.wcoChanged = true;
        axisCommand = NoAxisCommand;
        break;
    case 921:
        plan.g92 = {};
        plan.wcoChanged = true;
        break;
    case 53:
        // G53 is allowed only with G0 or G1 active.
        if (m.motion != 0 && m.motion != 1)
            return 30;
        break;
    default: break;
    }
    if (m.coord != was.coord)
        plan.wcoChanged = true;

    // Caps the feed so no axis exceeds its $110+ rate: from 0,0 to 30,40 the path is 50 mm, and
    // with both limits at 500 the X cap is 500×50/30 ≈ 833 and the Y cap 500×50/40 = 625, so 625
    // mm/min.
    auto rateFor = [&](const Axes& from, const Axes& to, double wanted) {
        double dist = 0;
        for (int a = 0; a < 3; ++a)
            dist += (to[a] - from[a]) * (to[a] - from[a]);
        dist = std::sqrt(dist);
        double rate = wanted;
        for (int a = 0; a < 3; ++a) {
            double d = std::abs(to[a] - from[a]);
            if (d > 1e-9)
                rate = std::min(rate, SettingValue(110 + a, 500) * dist / d);
        }
        return std::pair {dist, rate};
    };
    // Duration in ms is length over rate in minutes, divided by speed: 50 mm at 625 mm/min is 4800
    // ms at speed 1.
    auto addMove = [&](const Axes& from, const Axes& to, double length, double rate, double power) {
        if (length < 1e-6 || rate <= 0)
            return;  // GRBL drops a move of no steps
        double ms = length / rate * 60000.0 / m_Options.speed;
        plan.moves.push_back({from, to, ms, rate, power});
    };
    const bool laser = LaserMode();
    const bool spindleOn = m.spindle != 5;
    // In laser mode only cutting moves carry power; rapids run at 0.
    auto power = [&](bool cutting) { return spindleOn && (!laser || cutting) ? m.s : 0.0; };
    // Rapids start from the slowest axis's maximum; rateFor then caps them per axis.
    const double rapid = std::min({SettingValue(110, 500), SettingValue(111, 500), SettingValue(112, 500)});

    // G28 and G30 go through the named axes, then to machine zero, the position Parameters reports
    // for both.
    if (nonModal == 28 || nonModal == 30) {
        Axes via = target;
        auto [d1, r1] = rateFor(m_PlanPos, via, rapid);
        addMove(m_PlanPos, via, d1, r1, power(false));
        Axes home {};
        auto [d2, r2] = rateFor(via, home, rapid);
        addMove(via, home, d2, r2, power(false));
        target = home;
        axisCommand = NoAxisCommand;
    }

    if (m.motion == 80) {
        // G80 with axis words gives error 31.
        if (axisWords && axisCommand == MotionAxis)
            return 31;
    } else if (axisCommand == MotionAxis) {
        if (m.motion == 0) {
            if (axisWords) {
                auto [d, rate] = rateFor(m_PlanPos, target, rapid);
                addMove(m_PlanPos, target, d, rate, power(false));
            }
        } else {
            // A feed move without a feed rate gives error 22.
            if (f == 0)
                return 22;
            if (m.motion == 2 || m.motion == 3) {
                // G17 maps to X, Y with Z linear, G18 to Z, X with Y linear, G19 to Y, Z with X
                // linear.
                int a0 = m.plane == 0 ? 0 : m.plane == 1 ? 2 : 1;
                int a1 = m.plane == 0 ? 1 : m.plane == 1 ? 0 : 2;
                int lin = 3 - a0 - a1;
                if (!axisWords)
                    return 26;
                if (!(axisWords & ((1u << a0) | (1u << a1))))
                    return 32;
                double x = target[a0] - m_PlanPos[a0], y = target[a1] - m_PlanPos[a1];
                double angle, radius;
                if (words & bit('R')) {
                    words &= ~bit('R');
                    // R form: a chord longer than the diameter gives error 34. The half angle is
                    // asin of half the chord over the radius: a 10 mm chord at R5 gives 90°, so
                    // 180°; a negative R takes the long way round.
                    if (target == m_PlanPos)
                        return 33;
                    double rr = r * unit;
                    double h = 4.0 * rr * rr - x * x - y * y;
                    if (h < 0)
                        return 34;
                    radius = std::abs(rr);
                    double half = std::asin(std::min(1.0, std::sqrt(x * x + y * y) / (2 * radius)));
                    angle = rr > 0 ? 2 * half : 2 * kPi - 2 * half;
                } else {
                    if (!(ijkWords & ((1u << a0) | (1u << a1))))
                        return 35;
                    words &= ~(bit('I') | bit('J') | bit('K'));
                    // IJK form: the centre is offset from the start. The end's distance from the
                    // centre must match the radius within 0.005 mm, or within both 0.5 mm and
                    // 0.1%, else error 33.
                    double c0 = ijk[a0] * unit, c1 = ijk[a1] * unit;
                    double r0 = -c0, r1 = -c1;         // centre to start
                    double t0 = x - c0, t1 = y - c1;   // centre to end
                    radius = std::hypot(c0, c1);
                    double delta = std::abs(std::hypot(t0, t1) - radius);
                    if (delta > 0.005 && (delta > 0.5 || delta > 0.001 * radius))
                        return 33;
                    // A G2 angle that is zero or positive, or a G3 angle that is zero or negative,
                    // goes one turn further, so a start equal to the end makes a full circle.
                    angle = std::atan2(r0 * t1 - r1 * t0, r0 * t0 + r1 * t1);
                    if (m.motion == 2 && angle >= -5e-7)
                        angle -= 2 * kPi;
                    else if (m.motion == 3 && angle <= 5e-7)
                        angle += 2 * kPi;
                    angle = std::abs(angle);
                }
                double linear = target[lin] - m_PlanPos[lin];
                // Helical length: the arc in the plane combined with the linear axis travel.
                double length = std::hypot(radius * angle, linear);
                // In inverse time F is moves per minute: 20 mm at F2 gives 40 mm/min.
                double rate = m.inverseTime ? length * f : f;
                // An arc is capped by the slower of its two plane axes only.
                rate = std::min(rate, std::min(SettingValue(110 + a0, 500), SettingValue(110 + a1, 500)));
                addMove(m_PlanPos, target, length, rate, power(true));
            } else if (axisWords) {
                // Inverse time needs the length first, so the rate is worked out in a second call
                // from length × F.
                auto [d, rate] = rateFor(m_PlanPos, target, m.inverseTime ? 0 : f);
                if (m.inverseTime)
                    rate = rateFor(m_PlanPos, target, d * f).second;
                addMove(m_PlanPos, target, d, rate, power(true));
            }
        }
    }
    if (axisCommand == MotionAxis || nonModal == 53)
        words &= ~(bit('X') | bit('Y') | bit('Z'));
    if (nonModal == 28 || nonModal == 30 || nonModal == 92 || nonModal == 10)
        words &= ~(bit('X') | bit('Y') | bit('Z'));
    // An unused word fails the line: "G0 P5" gives error 36, since P is consumed only by G4 and
    // G10.
    if (words)
        return 36;

    // What has to wait for the planner to empty.
    const bool motion = !plan.moves.empty();
    // A sync line waits in Apply until the planner is empty and no hold is active.
    if (m.spindle != was.spindle)
        plan.sync = true;  // every spindle state change, even in laser mode
    // A new S with the spindle on waits, except in laser mode on a line that moves, where power
    // changes with the move.
    if (m.s != was.s && was.spindle != 5 && !(laser && motion))
        plan.sync = true;
    // 1.1h is built to let the planned moves end before a work origin changes or a stored
    // position is written; 0.9 changes them at once.
    if (m_Options.firmware == GrblFirmware::Grbl11 && (plan.wcoChanged || nonModal == 281 || nonModal == 301))
        plan.sync = true;
    if (nonModal == 4) {
        plan.sync = true;
        // Dwells round up to 50 ms steps: P0.12 gives 150 ms; the 1e-9 keeps P0.1 at 100 ms
        // despite float error.
        plan.dwellMs = std::ceil(p * 20.0 - 1e-9) * 50.0;  // dwells run in 50 ms steps
    }
    plan.pause = flowWord == 0;
    plan.programEnd = flowWord == 2 || flowWord == 30;
    plan.sync = plan.sync || plan.pause || plan.programEnd;
    plan.modal = m;
    plan.end = target;
    // A line without motion leaves the planning position as it was.
    if (!motion && nonModal != 28 && nonModal != 30)
        plan.end = m_PlanPos;
    return 0;
}

// Returns wait for a line that cannot run yet; Pump keeps it and retries.
FakeGrbl::Outcome FakeGrbl::Apply(const Planned& plan, Clock::time_point now)
{
    Outcome o;
    o.reply = Eol("ok");
    // Check mode only updates the modal state; nothing moves and offsets stay.
    if (m_CheckMode) {
        m_Modal = plan.modal;
        return o;
    }
    if (plan.sync && (!m_Planner.empty() || m_Hold != HoldPhase::None))
        return {true};
    // A full planner makes a moving line wait for a free block.
    if (!plan.moves.empty() && m_Planner.size() >= kPlannerBlocks)
        return {true};
    m_Modal = plan.modal;
    if (plan.wcoChanged) {
        m_G92 = plan.g92;
        m_Coords = plan.coords;
        m_WcoCounter = 0;
    }
    // The first move into an empty planner is timed from now.
    if (m_Planner.empty() && m_Hold == HoldPhase::None)
        m_MoveStart = now;
    for (const auto& move : plan.moves)
        m_Planner.push_back(move);
    if (!plan.moves.empty()) {
        m_PlanPos = plan.end;
        Wake();
    }
    // M2 and M30 restore the default modes; 1.1 puts "Pgm End" before its ok.
    if (plan.programEnd) {
        m_Modal.motion = 1;
        m_Modal.plane = 0;
        m_Modal.absolute = true;
        m_Modal.inverseTime = false;
        m_Modal.coord = 0;
        m_Modal.spindle = 5;
        m_Modal.coolant = 9;
        if (m_Options.firmware == GrblFirmware::Grbl11)
            o.reply = Msg("Pgm End") + o.reply;
    }
    // M0 holds at once; Pump answers the line only after a cycle start ends the hold.
    if (plan.pause) {
        m_Hold = HoldPhase::Held;
        o.pauses = true;
    }
    o.dwellMs = plan.dwellMs;
    m_Changed.notify_all();
    return o;
}

// ---------------------------------------------------------------- $ lines

std::string FakeGrbl::System(const std::string& line)
{
    // line starts with "$" and has more than one character here, so line[1] exists.
    const std::string ok = Eol("ok");
    const bool v11 = m_Options.firmware == GrblFirmware::Grbl11;
    if (line == "$")
        return Help() + ok;
    const char c = line[1];
    // $J only checks its form and the state; it plans no motion, and "Jog" comes only from a
    // forced state.
    if (c == 'J' && v11) {
        if (line.size() < 3 || line[2] != '=')
            return Err(3);
        std::string s = StateNow();
        return s == "Idle" || s == "Jog" ? ok : Err(8);
    }
    // $$, $G, $C and $X must be exactly two characters; they are answered in any state, except $$
    // while busy.
    if (c == '$' || c == 'G' || c == 'C' || c == 'X') {
        if (line.size() != 2)
            return Err(3);
        if (c == '$') {
            if (Busy())
                return Err(8);
            std::string dump;
            for (const auto& s : m_Settings) {
                std::string text = "$" + std::to_string(s.number) + "=" + s.value;
                if (!s.description.empty())
                    text += " (" + s.description + ")";
                dump += Eol(text);
            }
            return dump + ok;
        }
        if (c == 'G')
            return Modes() + ok;
        if (c == 'C') {
            // Leaving check mode resets: ok is followed by the banner, and Process drops what
            // follows.
            if (m_CheckMode)
                return Msg("Disabled") + ok + Banner();  // leaving check mode resets
            if (StateNow() != "Idle")
                return Err(8);
            m_CheckMode = true;
            return Msg("Enabled") + ok;
        }
        // $X only speaks when there is an alarm to clear.
        if (!m_Locked)
            return ok;
        m_Locked = false;
        return Msg("Caution: Unlocked") + ok;
    }
    // The remaining commands run only in Idle or Alarm.
    if (!IdleOrAlarm())
        return Err(8);
    if (c == '#')
        return line.size() == 2 ? Parameters() + ok : Err(3);
    if (line == "$H") {
        if (!HomingOn())
            return Err(5);
        m_Locked = false;
        return ok;
    }
    if (line == "$I") {
        if (v11)
            return Eol("[VER:" + m_Version + ".20190830:]") + Eol("[OPT:V,15,128]") + ok;
        if (m_Options.firmware == GrblFirmware::Grbl09)
            return Eol("[" + m_Version + ".20160726:]") + ok;
    }
    // $RST=$ reloads the settings, $RST=# clears the coordinate offsets, $RST=* does both; 0.8c
    // does not know $RST.
    if (line.rfind("$RST=", 0) == 0 && m_Options.firmware != GrblFirmware::Grbl08c) {
        std::string what = line.substr(5);
        if (what != "$" && what != "#" && what != "*")
            return Err(3);
        if (what != "#") {
            m_Settings.clear();
            LoadSettings();
        }
        if (what != "$")
            m_Coords = {};
        return Msg("Restoring defaults") + ok + Banner();
    }
    // $N lists the startup slots; $N0= and $N1= store text, which is never run.
    if (c == 'N') {
        if (line == "$N") {
            std::string out;
            for (size_t n = 0; n < m_Startup.size(); ++n)
                out += Eol("$N" + std::to_string(n) + "=" + m_Startup[n]);
            return out + ok;
        }
        if (line.size() > 3 && (line[2] == '0' || line[2] == '1') && line[3] == '=') {
            m_Startup[static_cast<size_t>(line[2] - '0')] = line.substr(4);
            return ok;
        }
        return Err(3);
    }
    return StoreSetting(line);
}

// Parses "$n=value" with n a whole number from 0 to 255; an unknown number gives error 3 and a
// negative value error 4. A value with a point keeps three decimals, so $110=600 is stored as
// "600.000".
std::string FakeGrbl::StoreSetting(const std::string& line)
{
    size_t i = 1;
    double number, value;
    if (!ReadNumber(line, i, number))
        return Err(2);
    if (i >= line.size() || line[i++] != '=')
        return Err(3);
    if (!ReadNumber(line, i, value))
        return Err(2);
    if (i != line.size() || number > 255 || number < 0 || number != std::trunc(number))
        return Err(3);
    int n = static_cast<int>(number);
    if (n == 32 && m_Options.firmware == GrblFirmware::Grbl11 && !m_Options.laserCapable)
        return Err(17);
    for (auto& s : m_Settings) {
        if (s.number != n)
            continue;
        if (value < 0)
            return Err(4);
        if (s.value.find('.') != std::string::npos) {
            s.value = Fixed(value, 3);
        } else {
            // Other values are truncated, but $30 and $31 are rounded: $30=999.6 is stored as
            // 1000.
            long whole = (n == 30 || n == 31) ? std::lround(value) : static_cast<long>(std::trunc(value));
            // 0.9 and 1.1 refuse a step pulse below 3 µs; on 0.8c $0 is steps per mm.
            if (m_Options.firmware != GrblFirmware::Grbl08c && n == 0 && whole < 3)
                return Err(6);
            s.value = std::to_string(whole);
            // A mask's description shows its bits again: $3=6 gives "mask:00000110".
            size_t mask = s.description.find("mask:");
            if (mask != std::string::npos) {
                std::string bits;
                for (int b = 7; b >= 0; --b)
                    bits += (whole >> b) & 1 ? '1' : '0';
                s.description = s.description.substr(0, mask + 5) + bits;
            }
        }
        return Eol("ok");
    }
    return Err(3);
}

std::string FakeGrbl::Help() const
{
    if (m_Options.firmware == GrblFirmware::Grbl11)
        return Eol("[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]");
    std::string out;
    for (const char* l : {"$$ (view Grbl settings)", "$# (view # parameters)", "$G (view parser state)",
                          "$I (view build info)", "$N (view startup blocks)", "$x=value (save Grbl setting)",
                          "$Nx=line (save startup block)", "$C (check gcode mode)", "$X (kill alarm lock)",
                          "$H (run homing cycle)", "~ (cycle start)", "! (feed hold)", "? (current status)",
                          "ctrl-x (reset Grbl)"})
        out += Eol(l);
    return out;
}

std::string FakeGrbl::Axis3(const Axes& a) const
{
    return Fixed(a[0], 3) + "," + Fixed(a[1], 3) + "," + Fixed(a[2], 3);
}

// The work offset is the active coordinate system plus G92.
FakeGrbl::Axes FakeGrbl::Wco() const
{
    Axes w;
    for (int a = 0; a < 3; ++a)
        w[a] = m_Coords[static_cast<size_t>(m_Modal.coord)][a] + m_G92[a];
    return w;
}

// G28 and G30 always read zero; 0.8c has no TLO or PRB lines.
std::string FakeGrbl::Parameters() const
{
    std::string out;
    for (size_t n = 0; n < m_Coords.size(); ++n)
        out += Eol("[G" + std::to_string(54 + n) + ":" + Axis3(m_Coords[n]) + "]");
    out += Eol("[G28:0.000,0.000,0.000]") + Eol("[G30:0.000,0.000,0.000]");
    out += Eol("[G92:" + Axis3(m_G92) + "]");
    if (m_Options.firmware != GrblFirmware::Grbl08c)
        out += Eol("[TLO:0.000]") + Eol("[PRB:0.000,0.000,0.000:0]");
    return out;
}

// 1.1 leaves out M0 when flow is 0 and prints F and S as whole numbers; the others print them with
// a trailing point. The feed is shown in the active units.
std::string FakeGrbl::Modes() const
{
    const bool v11 = m_Options.firmware == GrblFirmware::Grbl11;
    const Modal& m = m_Modal;
    std::string out = v11 ? "[GC:" : "[";
    out += m.motion == 38 ? "G38.2" : "G" + std::to_string(m.motion);
    out += " G" + std::to_string(54 + m.coord) + " G" + std::to_string(17 + m.plane);
    out += m.inches ? " G20" : " G21";
    out += m.absolute ? " G90" : " G91";
    out += m.inverseTime ? " G93" : " G94";
    if (!v11 || m.flow)
        out += " M" + std::to_string(m.flow);
    out += " M" + std::to_string(m.spindle) + " M" + std::to_string(m.coolant);
    out += " T" + std::to_string(m.tool);
    double feed = m.inches ? m.feed / 25.4 : m.feed;
    out += v11 ? " F" + Fixed(feed, 0) + " S" + Fixed(m.s, 0) : " F" + WholeWithPoint(feed) + " S" + WholeWithPoint(m.s);
    return Eol(out + "]");
}

// ---------------------------------------------------------------- reports

std::string FakeGrbl::Banner() const
{
    // A silent banner is empty and an override is sent as given; otherwise a bare line end comes
    // first, and a locked machine adds the unlock hint.
    if (m_Options.silentBanner)
        return {};
    if (!m_Options.bannerOverride.empty())
        return m_Options.bannerOverride;
    if (m_Options.firmware == GrblFirmware::WallDrawer)
        return Eol("Norvask Wall " + m_Version);
    std::string banner = m_LineEnd + Eol("Grbl " + m_Version + " ['$' for help]");
    if (m_Locked)
        banner += Msg("'$H'|'$X' to unlock");
    return banner;
}

// Each queued state replaces the computed one for one report only.
std::string FakeGrbl::Status()
{
    std::string state = StateNow();
    if (!m_QueuedStates.empty()) {
        state = m_QueuedStates.front();
        m_QueuedStates.pop_front();
    }
    const Clock::time_point now = Clock::now();
    Axes mpos = PositionAt(now);
    const double steps[3] = {SettingValue(100, 250), SettingValue(101, 250), SettingValue(102, 250)};
    for (int a = 0; a < 3; ++a)
        if (steps[a] > 0)
            mpos[a] = std::round(mpos[a] * steps[a]) / steps[a];  // the machine moves in whole steps
    const Axes wco = Wco();
    Axes wpos;
    for (int a = 0; a < 3; ++a)
        wpos[a] = mpos[a] - wco[a];
    const int mask = static_cast<int>(SettingValue(10, 3));
    const int used = static_cast<int>(m_Planner.size());
    if (m_Options.firmware != GrblFirmware::Grbl11 && m_Options.firmware != GrblFirmware::WallDrawer) {
        // 0.9's mask: MPos, WPos, planner blocks in use, receive bytes in use, limit pins.
        const bool v08 = m_Options.firmware == GrblFirmware::Grbl08c;
        std::string out = "<" + state;
        if (mask & 1 || v08)
            out += ",MPos:" + Axis3(mpos);
        if (mask & 2 || v08)
            out += ",WPos:" + Axis3(wpos);
        // Buf and RX need their mask bits; 0.8c always shows both positions and nothing more.
        if (!v08 && mask & 4)
            out += ",Buf:" + std::to_string(used);
        if (!v08 && mask & 8)
            out += ",RX:" + std::to_string(m_Unacked);
        if (!v08 && mask & 16)
            out += ",Lim:000";
        return out + ">";
    }
    if (state == "Hold")
        state = "Hold:0";
    const bool busy = state == "Run" || state.rfind("Hold", 0) == 0 || state == "Jog" || state == "Home";
    double feed = 0;
    if (!m_Planner.empty() && m_Hold != HoldPhase::Held) {
        feed = m_Planner.front().rate;
        // While slowing the shown feed falls linearly with the time left: halfway through it shows
        // half the rate.
        if (m_Hold == HoldPhase::Slowing) {
            double total = m_Options.holdDecelMs / m_Options.speed;
            double left = std::chrono::duration<double, std::milli>(m_SlowUntil - now).count();
            feed *= std::clamp(left / total, 0.0, 1.0);
        }
    }
    std::string out = "<" + state;
    // 1.1's mask: the machine position (else the work position), and the free planner blocks and
    // receive bytes.
    out += mask & 1 ? "|MPos:" + Axis3(mpos) : "|WPos:" + Axis3(wpos);
    // Bf shows free planner blocks and free receive bytes.
    if (mask & 2)
        out += "|Bf:" + std::to_string(static_cast<int>(kPlannerBlocks) - 1 - used) + "," +
               std::to_string(kBufferSize + 1 - m_Unacked);
    out += "|FS:" + Fixed(feed, 0) + "," + Fixed(ShownPower(), 0);
    // WCO appears every 30th report while busy and every 10th otherwise. After a reset the first
    // report carries WCO and Ov is set to 1, so the second report carries Ov.
    if (m_WcoCounter > 0) {
        --m_WcoCounter;
    } else {
        m_WcoCounter = busy ? 29 : 9;
        if (m_OvCounter == 0)
            m_OvCounter = 1;
        out += "|WCO:" + Axis3(wco);
    }
    if (m_OvCounter > 0) {
        --m_OvCounter;
    } else {
        m_OvCounter = busy ? 19 : 9;
        out += "|Ov:100,100,100";
        // The accessory field shows S for M3 and C otherwise, and is hidden while a hold has
        // switched a laser off.
        const bool laserOff = m_Hold != HoldPhase::None && LaserMode();
        if (m_Modal.spindle != 5 && !laserOff)
            out += m_Modal.spindle == 3 ? "|A:S" : "|A:C";
    }
    return out + ">";
}

// Tick first, so the position and moving state are those of this moment.
void FakeGrbl::OnReset()
{
    const auto now = Clock::now();
    Tick(now);
    // A reset empties the receive buffer and forgets every answer not yet sent.
    m_Partial.clear();
    m_PartialOverflowed = false;
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    m_PendingStatus.clear();
    // Stopping a machine that still moves loses its position: that is an alarm. A complete
    // hold (or a forced state other than Run) stops without one.
    const bool moving = m_Forced ? *m_Forced == "Run"
                                 : (!m_Planner.empty() && m_Hold == HoldPhase::None) || m_Hold == HoldPhase::Slowing;
    m_Forced.reset();
    StopMotion(now);
    ResetParser();
    m_Changed.notify_all();
    if (m_Silent)
        return;
    if (!SpeedMatches()) {
        // With a mismatched baud the reset answers with a fixed byte string instead of a banner.
        QueueOut(std::string("\xF8\x80\x1C\xE0\x86\x00\xFE", 7), 0, 0);
        return;
    }
    std::string alarm;
    // A reset while moving locks the machine and sends the alarm before the banner; WallDrawer
    // raises no alarm.
    if (moving && m_Options.firmware != GrblFirmware::WallDrawer) {
        m_Locked = true;
        alarm = m_Options.firmware == GrblFirmware::Grbl11 ? Eol("ALARM:3") : Eol("ALARM: Abort during cycle");
    }
    QueueOut(alarm + Banner(), 0, 0);
}

// Runs when the slave is opened after the boot delay: unlike OnReset it returns the position to
// zero, recomputes the lock from the options and homing, and raises no alarm.
void FakeGrbl::Reboot()
{
    m_Partial.clear();
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    m_Forced.reset();
    StopMotion(Clock::now());
    ResetParser();
    m_Pos = m_PlanPos = {};
    m_Locked = m_Options.locked || HomingOn();
    if (!m_Silent && SpeedMatches())
        QueueOut(Banner(), 0, 0);
}

// ---------------------------------------------------------------- test side

std::vector<FakeGrbl::Line> FakeGrbl::Lines() const
{
    std::lock_guard lock(m_Mutex);
    return m_Lines;
}

std::vector<std::string> FakeGrbl::LineTexts() const
{
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> out;
    for (const auto& l : m_Lines)
        out.push_back(l.text);
    return out;
}

std::string FakeGrbl::Raw() const
{
    std::lock_guard lock(m_Mutex);
    return m_Raw;
}

int FakeGrbl::CountLine(const std::string& text) const
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Lines.begin(), m_Lines.end(),
                                          [&](const Line& l) { return l.text == text; }));
}

// nth counts from 1; a zero or negative nth never matches and gives nullopt.
std::optional<FakeGrbl::Clock::time_point> FakeGrbl::RealtimeAt(char byte, int nth) const
{
    std::lock_guard lock(m_Mutex);
    for (const auto& [got, at] : m_Realtime)
        if (got == byte && --nth == 0)
            return at;
    return std::nullopt;
}

int FakeGrbl::CountRealtime(char byte) const
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Realtime.begin(), m_Realtime.end(),
                                          [&](const auto& r) { return r.first == byte; }));
}

// Counts every line received since the last ClearReceived.
bool FakeGrbl::WaitForLine(const std::string& text, int timeoutMs, int count) const
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(m_Lines.begin(), m_Lines.end(), [&](const Line& l) { return l.text == text; })
            >= count;
    });
}

bool FakeGrbl::WaitForLineCount(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_Lines.size() >= count; });
}

bool FakeGrbl::WaitForRealtime(char byte, int timeoutMs, int count) const
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(m_Realtime.begin(), m_Realtime.end(), [&](const auto& r) { return r.first == byte; })
            >= count;
    });
}

// Forgets what was received, but not the buffer count, pending lines or replies.
void FakeGrbl::ClearReceived()
{
    std::lock_guard lock(m_Mutex);
    m_Lines.clear();
    m_Raw.clear();
    m_Realtime.clear();
}

// The same count OnBytes checks against kBufferSize, without the next byte.
int FakeGrbl::BufferUsed() const
{
    std::lock_guard lock(m_Mutex);
    return m_Unacked + static_cast<int>(m_Partial.size());
}

int FakeGrbl::MaxBufferUsed() const
{
    std::lock_guard lock(m_Mutex);
    return m_MaxUsed;
}

bool FakeGrbl::Overflowed() const
{
    std::lock_guard lock(m_Mutex);
    return m_Overflowed;
}

// Switching withholding off does not send the held replies; ReleaseAcks does.
void FakeGrbl::WithholdAcks(bool on)
{
    std::lock_guard lock(m_Mutex);
    m_Withhold = on;
}

size_t FakeGrbl::HeldAcks() const
{
    std::lock_guard lock(m_Mutex);
    return m_Held.size();
}

bool FakeGrbl::WaitForHeldAcks(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Held.size() >= count; });
}

// Releases the oldest held replies with the current reply delay; a count larger than what is held
// releases all of them.
void FakeGrbl::ReleaseAcks(size_t count)
{
    std::lock_guard lock(m_Mutex);
    while (count-- > 0 && !m_Held.empty()) {
        Out out = std::move(m_Held.front());
        m_Held.pop_front();
        QueueOut(std::move(out.bytes), out.releases, m_ReplyDelayMs);
    }
}

void FakeGrbl::SetReplyDelay(int ms)
{
    std::lock_guard lock(m_Mutex);
    m_ReplyDelayMs = ms;
}

// A negative gap turns splitting off.
void FakeGrbl::SetSplitReplies(int gapMs)
{
    std::lock_guard lock(m_Mutex);
    m_SplitGapMs = gapMs;
}

void FakeGrbl::SetLineEnd(const std::string& end)
{
    std::lock_guard lock(m_Mutex);
    m_LineEnd = end;
}

void FakeGrbl::SetStatusAfterOk(bool on)
{
    std::lock_guard lock(m_Mutex);
    m_StatusAfterOk = on;
}

void FakeGrbl::SetSilent(bool on)
{
    std::lock_guard lock(m_Mutex);
    m_Silent = on;
}

// Wake makes the thread notice at once and stop polling the master.
void FakeGrbl::Freeze(bool on)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Frozen = on;
    }
    Wake();
}

// Keyed by the exact line as received, without its end byte; the scripted reply replaces the
// computed answer.
void FakeGrbl::SetReplyFor(const std::string& line, const std::string& reply)
{
    std::lock_guard lock(m_Mutex);
    m_Scripted[line] = reply;
}

// "Idle" clears the forced state; any other value overrides StateNow until a reset or alarm clears
// it.
void FakeGrbl::SetState(const std::string& state)
{
    std::lock_guard lock(m_Mutex);
    if (state == "Idle")
        m_Forced.reset();
    else
        m_Forced = state;
    m_Changed.notify_all();
    Wake();
}

// One queued state is used per status report.
void FakeGrbl::QueueStates(std::vector<std::string> states)
{
    std::lock_guard lock(m_Mutex);
    for (auto& s : states)
        m_QueuedStates.push_back(std::move(s));
}

// Clears motion and the spindle and locks the machine. On 0.9, Alarm(2) sends "ALARM: Soft limit";
// codes outside 1 to 3 send "Probe fail".
void FakeGrbl::Alarm(int code)
{
    std::lock_guard lock(m_Mutex);
    // An alarm aborts everything: what was buffered is never answered.
    m_Partial.clear();
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    StopMotion(Clock::now());
    m_Modal.spindle = 5;
    m_Modal.s = 0;
    m_Forced.reset();
    m_Locked = true;
    m_Changed.notify_all();
    static const char* const texts09[] = {"Hard limit", "Hard limit", "Soft limit", "Abort during cycle"};
    std::string text = m_Options.firmware == GrblFirmware::Grbl11
        ? "ALARM:" + std::to_string(code)
        : std::string("ALARM: ") + (code >= 1 && code <= 3 ? texts09[code] : "Probe fail");
    QueueOut(Eol(text), 0, 0);
}

// Queued after every reply already waiting, with no buffer bytes freed.
void FakeGrbl::Send(const std::string& bytes)
{
    std::lock_guard lock(m_Mutex);
    QueueOut(bytes, 0, 0);
}

// Waits up to 5 s for the thread to close the pty.
void FakeGrbl::Vanish()
{
    std::unique_lock lock(m_Mutex);
    m_VanishRequested = true;
    Wake();
    m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Vanished; });
}

// A missing setting gives an empty string.
std::string FakeGrbl::Setting(int number) const
{
    std::lock_guard lock(m_Mutex);
    for (const auto& s : m_Settings)
        if (s.number == number)
            return s.value;
    return {};
}

bool FakeGrbl::Locked() const
{
    std::lock_guard lock(m_Mutex);
    return m_Locked;
}

std::vector<FakeGrbl::Reply> FakeGrbl::Replies() const
{
    std::lock_guard lock(m_Mutex);
    return m_Replies;
}

std::string FakeGrbl::State() const
{
    std::lock_guard lock(m_Mutex);
    return StateNow();
}

bool FakeGrbl::WaitForState(const std::string& state, int timeoutMs) const
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return StateNow() == state; });
}

// Interpolated at the moment of the call, so it moves between Tick calls.
FakeGrbl::Axes FakeGrbl::Position() const
{
    std::lock_guard lock(m_Mutex);
    return PositionAt(Clock::now());
}

FakeGrbl::Axes FakeGrbl::WorkOffset() const
{
    std::lock_guard lock(m_Mutex);
    return m_G92;
}

bool FakeGrbl::SpindleOn() const
{
    std::lock_guard lock(m_Mutex);
    return m_Modal.spindle != 5;
}

double FakeGrbl::SpindleSpeed() const
{
    std::lock_guard lock(m_Mutex);
    return m_Modal.s;
}

size_t FakeGrbl::PlannerBlocks() const
{
    std::lock_guard lock(m_Mutex);
    return m_Planner.size();
}
