#include "FakeGrbl.h"

#include "SerialDevice.h"

#include <algorithm>
#include <cerrno>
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

constexpr size_t kMaxLine = 80;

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

bool IsRealtime(char c)
{
    return c == '?' || c == '!' || c == '~' || c == 0x18;
}

std::string StripForParse(const std::string& line)
{
    // GRBL drops blanks and comments before it parses.
    std::string out;
    int paren = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '(') {
            ++paren;
            continue;
        }
        if (c == ')' && paren) {
            --paren;
            continue;
        }
        if (paren)
            continue;
        if (c == ';')
            break;
        if (c == ' ' || c == '\t')
            continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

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
    LoadSettings();
    m_Locked = m_Options.locked || HomingOn();
    if (m_Locked)
        m_State = "Alarm";

    // Default termios of a new pty is cooked; the program has to make it raw.
    char name[128] = {};
    if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    m_SlavePath = name;
    ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_Master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_Options.bootBannerDelayMs >= 0) {
        m_Notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_Notify >= 0)
            ::inotify_add_watch(m_Notify, m_SlavePath.c_str(), IN_OPEN);
    }
    m_Thread = std::thread([this] { Run(); });
}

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

bool FakeGrbl::HomingOn() const
{
    int homing = m_Options.firmware == GrblFirmware::Grbl08c ? 17 : 22;
    for (const auto& s : m_Settings)
        if (s.number == homing)
            return std::atof(s.value.c_str()) != 0;
    return false;
}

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
    std::vector<char> buffer(4096);
    for (;;) {
        int timeout = 200;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stop)
                return;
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
            if (!m_Vanished) {
                if (m_BootPending && now >= m_BootDue) {
                    m_BootPending = false;
                    Reboot();
                }
                FlushDue(now);
            }
            auto next = Clock::time_point::max();
            if (!m_Out.empty())
                next = m_Out.front().due;
            if (m_BootPending)
                next = std::min(next, m_BootDue);
            if (next != Clock::time_point::max()) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 200));
            }
        }
        int master;
        {
            std::lock_guard lock(m_Mutex);
            master = m_Vanished ? -1 : m_Master;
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
            while (::read(m_Notify, events, sizeof events) > 0)
                opened = true;
            if (opened) {
                std::lock_guard lock(m_Mutex);
                m_BootPending = true;
                m_BootDue = Clock::now() + std::chrono::milliseconds(m_Options.bootBannerDelayMs);
            }
        }
        if (fds[1].revents & POLLIN) {
            std::lock_guard lock(m_Mutex);
            if (m_Vanished)
                continue;
            ssize_t n = ::read(m_Master, buffer.data(), buffer.size());
            if (n > 0)
                OnBytes(buffer.data(), static_cast<size_t>(n));
        }
    }
}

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
        m_Unacked = std::max(0, m_Unacked - out.releases);
        m_Changed.notify_all();
    }
}

void FakeGrbl::QueueOut(std::string bytes, int releases, int delayMs)
{
    auto due = std::max(Clock::now() + std::chrono::milliseconds(delayMs), m_LastDue);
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
    if (m_Drop > 0) {
        --m_Drop;
        reply.clear();
    } else if (m_Garble > 0) {
        --m_Garble;
        for (char& c : reply)
            if (c != '\r' && c != '\n')
                c = static_cast<char>(c | 0x80);
    }
    if (!m_PendingStatus.empty()) {
        reply += m_PendingStatus;
        m_PendingStatus.clear();
    }
    if (m_Withhold) {
        m_Held.push_back({std::move(reply), Clock::time_point {}, releases});
        m_Changed.notify_all();
        return;
    }
    QueueOut(std::move(reply), releases, m_ReplyDelayMs + extraDelayMs);
}

void FakeGrbl::Report(const std::string& what)
{
    if (m_Options.onOverflow)
        m_Options.onOverflow(what);
    else
        ADD_FAILURE() << "fake GRBL: " << what;
}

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
            } else if (c == '?' && !m_Silent && SpeedMatches()) {
                std::string status = Eol(Status());
                if (m_StatusAfterOk)
                    m_PendingStatus = status;
                else
                    QueueOut(status, 0, 0);
            }
            continue;
        }
        const bool end = c == '\r' || c == '\n';
        const int usedAfter = m_Unacked + static_cast<int>(m_Partial.size()) + 1;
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
        m_Unacked += static_cast<int>(line.size()) + 1;
        m_Changed.notify_all();
        OnLine(line);
    }
}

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
    const int releases = static_cast<int>(line.size()) + 1;
    if (m_Silent || !SpeedMatches()) {
        QueueOut("", releases, 0);  // the controller took the bytes but could not make sense of them
        return;
    }
    auto scripted = m_Scripted.find(line);
    if (scripted != m_Scripted.end()) {
        QueueAck(scripted->second, releases, 0);
        return;
    }
    int extraDelay = 0;
    std::string reply = Execute(line, extraDelay);
    QueueAck(std::move(reply), releases, extraDelay);
}

std::string FakeGrbl::Err(int code, const char* text) const
{
    if (m_Options.firmware == GrblFirmware::Grbl11 || m_Options.firmware == GrblFirmware::WallDrawer)
        return Eol("error:" + std::to_string(code));
    return Eol(std::string("error: ") + text);
}

std::string FakeGrbl::Msg(const std::string& text) const
{
    if (m_Options.firmware == GrblFirmware::Grbl11)
        return Eol("[MSG:" + text + "]");
    return Eol("[" + text + "]");
}

std::string FakeGrbl::Execute(const std::string& raw, int& extraDelayMs)
{
    const std::string ok = Eol("ok");
    const bool v11 = m_Options.firmware == GrblFirmware::Grbl11;
    const bool moving = m_State == "Run" || m_State.rfind("Hold", 0) == 0;
    if (raw.size() > kMaxLine)
        return Err(11, "Line overflow");
    std::string line = StripForParse(raw);
    if (line.empty())
        return ok;
    if (m_Options.firmware == GrblFirmware::WallDrawer)
        return ok;
    if (line[0] == '$') {
        if (line == "$$") {
            if (moving)
                return Err(8, "Busy or queued");
            std::string dump;
            for (const auto& s : m_Settings) {
                std::string text = "$" + std::to_string(s.number) + "=" + s.value;
                if (!s.description.empty())
                    text += " (" + s.description + ")";
                dump += Eol(text);
            }
            return dump + ok;
        }
        if (line == "$X") {
            m_Locked = false;
            if (m_State == "Alarm")
                m_State = "Idle";
            return Msg("Caution: Unlocked") + ok;
        }
        if (line == "$H") {
            if (!HomingOn())
                return Err(5, "Setting disabled");
            m_Locked = false;
            m_State = "Idle";
            extraDelayMs = 50;
            return ok;
        }
        if (line == "$I" && v11)
            return Eol("[VER:" + m_Version + ".20190830:]") + Eol("[OPT:V,15,128]") + ok;
        if (line.rfind("$RST=", 0) == 0 && v11) {
            m_Settings.clear();
            LoadSettings();
            return Msg("Restoring defaults") + ok + Banner();
        }
        if (line.rfind("$J=", 0) == 0) {
            if (m_Locked)
                return Err(9, "Alarm lock");
            return moving ? Err(8, "Busy or queued") : ok;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 1
            && line.find_first_not_of("0123456789", 1) == eq) {
            if (moving)
                return Err(8, "Busy or queued");
            int number = std::atoi(line.c_str() + 1);
            for (auto& s : m_Settings) {
                if (s.number == number) {
                    s.value = line.substr(eq + 1);
                    return ok;
                }
            }
            return Err(3, "Invalid statement");
        }
        return Err(3, "Invalid statement");
    }
    if (m_Locked)
        return Err(9, "Alarm lock");
    if (!std::isalpha(static_cast<unsigned char>(line[0])))
        return Err(1, "Expected command letter");
    return ok;
}

std::string FakeGrbl::Banner() const
{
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

std::string FakeGrbl::Status()
{
    std::string state = m_State;
    if (!m_QueuedStates.empty()) {
        state = m_QueuedStates.front();
        m_QueuedStates.pop_front();
    }
    if (m_Options.firmware == GrblFirmware::Grbl11 || m_Options.firmware == GrblFirmware::WallDrawer) {
        if (state == "Hold")
            state = "Hold:0";
        return "<" + state + "|MPos:0.000,0.000,0.000|FS:0,0>";
    }
    return "<" + state + ",MPos:0.000,0.000,0.000,WPos:0.000,0.000,0.000>";
}

void FakeGrbl::OnReset()
{
    ++m_Resets;
    // A reset empties the receive buffer and forgets every answer not yet sent.
    m_Partial.clear();
    m_PartialOverflowed = false;
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    m_PendingStatus.clear();
    m_Changed.notify_all();
    if (m_Silent)
        return;
    if (!SpeedMatches()) {
        QueueOut(std::string("\xF8\x80\x1C\xE0\x86\x00\xFE", 7), 0, 0);
        return;
    }
    std::string alarm;
    if (m_State == "Run") {
        m_Locked = true;
        m_State = "Alarm";
        alarm = m_Options.firmware == GrblFirmware::Grbl11 ? Eol("ALARM:3") : Eol("ALARM: Abort during cycle");
    } else if (m_State == "Hold") {
        m_State = "Idle";
    }
    QueueOut(alarm + Banner(), 0, 0);
}

void FakeGrbl::Reboot()
{
    m_Partial.clear();
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    m_State = "Idle";
    m_Locked = m_Options.locked || HomingOn();
    if (m_Locked)
        m_State = "Alarm";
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

int FakeGrbl::CountRealtime(char byte) const
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Realtime.begin(), m_Realtime.end(),
                                          [&](const auto& r) { return r.first == byte; }));
}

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

void FakeGrbl::ClearReceived()
{
    std::lock_guard lock(m_Mutex);
    m_Lines.clear();
    m_Raw.clear();
    m_Realtime.clear();
}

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

void FakeGrbl::SetSplitReplies(int gapMs)
{
    std::lock_guard lock(m_Mutex);
    m_SplitGapMs = gapMs;
}

void FakeGrbl::DropAcks(int count)
{
    std::lock_guard lock(m_Mutex);
    m_Drop = count;
}

void FakeGrbl::GarbleReplies(int count)
{
    std::lock_guard lock(m_Mutex);
    m_Garble = count;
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

void FakeGrbl::SetReplyFor(const std::string& line, const std::string& reply)
{
    std::lock_guard lock(m_Mutex);
    m_Scripted[line] = reply;
}

void FakeGrbl::SetState(const std::string& state)
{
    std::lock_guard lock(m_Mutex);
    m_State = state;
}

void FakeGrbl::QueueStates(std::vector<std::string> states)
{
    std::lock_guard lock(m_Mutex);
    for (auto& s : states)
        m_QueuedStates.push_back(std::move(s));
}

void FakeGrbl::Alarm(int code)
{
    std::lock_guard lock(m_Mutex);
    // An alarm aborts everything: what was buffered is never answered.
    m_Partial.clear();
    m_Out.clear();
    m_Held.clear();
    m_Unacked = 0;
    m_LastDue = {};
    m_Locked = true;
    m_State = "Alarm";
    static const char* const texts09[] = {"Hard limit", "Hard limit", "Soft limit", "Abort during cycle"};
    std::string text = m_Options.firmware == GrblFirmware::Grbl11
        ? "ALARM:" + std::to_string(code)
        : std::string("ALARM: ") + (code >= 1 && code <= 3 ? texts09[code] : "Probe fail");
    QueueOut(Eol(text), 0, 0);
}

void FakeGrbl::Send(const std::string& bytes)
{
    std::lock_guard lock(m_Mutex);
    QueueOut(bytes, 0, 0);
}

void FakeGrbl::Vanish()
{
    std::unique_lock lock(m_Mutex);
    m_VanishRequested = true;
    Wake();
    m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Vanished; });
}

bool FakeGrbl::Vanished() const
{
    std::lock_guard lock(m_Mutex);
    return m_Vanished;
}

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

int FakeGrbl::Resets() const
{
    std::lock_guard lock(m_Mutex);
    return m_Resets;
}
