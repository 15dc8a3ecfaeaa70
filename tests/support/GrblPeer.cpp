/*
 * Runs real GRBL firmware builds as test peers and talks to them over a serial port. GrblPeer
 * copies one version's built files into a fresh folder under the build root's run directory. It
 * then drives the peer folder's start.sh and stop.sh through RunScript, which passes the options
 * as environment settings and captures what the scripts print. The files peer.pid and run/peer.log
 * in that folder are shared with the scripts, so Stop, Freeze and Log depend on the folder the
 * constructor made. GrblSerial opens the port raw, buffers partial input in m_Pending, and builds
 * Ask, Answer, Status and WaitIdle on ReadLine and ReadUntil, each bounded by m_BoundMs.
 */
#include "GrblPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Declared so RunScript can copy the caller's environment before filtering it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Each file the constructor checks for in the version's build folder and copies into the peer's
// own folder; the first one missing fails the test before anything starts.
const char* const kBuiltFiles[] = {"grbl_sim.exe", "ptyrelay", "EEPROM.default"};

// The folder holding start.sh and stop.sh, fixed by a compile-time definition.
std::string PeerDir()
{
    return CORVANE_GRBL_PEER_DIR;
}

// Where each version is built, one subfolder per version, and where run/ receives every peer's own
// folder.
std::string BuildRoot()
{
    return CORVANE_GRBL_PEER_BUILD;
}

// The whole file as bytes; a file that cannot be opened gives an empty string, which Freeze then
// reads as pid 0 and Log returns as it is.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one of the peer's scripts with the given settings in its environment; its output (stdout and
// stderr) goes to `output`. The settings of the caller's own environment are left out, so a SPEED
// exported in the shell does not change a test.
int RunScript(const std::vector<std::string>& args, const std::vector<std::string>& settings, std::string& output)
{
    // Matched as prefixes with rfind(s, 0), so an inherited SPEED=2 is dropped while SPEEDY=2 is
    // kept.
    static const char* const kPeerSettings[] = {"SPEED=", "UART=", "RESET_ON_OPEN=", "BOOT_MS=", "KEEP_EEPROM="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(std::begin(kPeerSettings), std::end(kPeerSettings),
                         [&](const char* s) { return entry.rfind(s, 0) == 0; }))
            env.push_back(entry);
    }
    // The given settings are appended after the filtered copy, so they are the only peer settings
    // the script sees.
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The read loop below ends only when every holder of the write end has closed it, including
    // anything the script leaves running with stdout inherited.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        // The relay started in the background must not keep the test's ports (a fake's pty) open.
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        // Stdin comes from /dev/null; descriptors from 3 up are then closed, which also drops both
        // original pipe ends. A failed execve exits 127, which the caller sees as a nonzero
        // status.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Reads until end of file and retries on EINTR; any other read error just ends the captured
    // output early.
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    // waitpid is retried on EINTR; a script killed by a signal gives -1, the same value as a
    // failed pipe or fork.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stream formatting gives the short form, e.g. 10 becomes "10" and 0.5 becomes "0.5", where
// std::to_string would give "10.000000".
std::string SpeedText(double speed)
{
    std::ostringstream text;
    text << speed;
    return text.str();
}

}  // namespace

// ---------------------------------------------------------------- GrblPeer

std::string GrblPeer::Missing()
{
    const std::string dir = PeerDir();
    // Both scripts must exist; an empty result means tests may start peers.
    if (fs::exists(dir + "/start.sh") && fs::exists(dir + "/stop.sh"))
        return {};
    return "no GRBL peer in " + dir + " (CMake setting CORVANE_GRBL_PEER_DIR): the tests on real firmware are skipped";
}

bool GrblPeer::Required()
{
    const char* ci = std::getenv("CI");
    // Only CI set to exactly "true" counts; CI=1 or CI=yes still lets a missing peer skip.
    return ci != nullptr && std::string(ci) == "true";
}

GrblPeer::GrblPeer(std::string version, GrblPeerOptions options)
    : m_Version(std::move(version)), m_Options(options)
{
    // When a built file is missing, the constructor returns with m_Folder empty. Stop, Freeze and
    // Log then do nothing, Restart returns false, and Running stays false.
    const std::string built = BuildRoot() + "/" + m_Version;
    for (const char* file : kBuiltFiles) {
        if (!fs::exists(built + "/" + file)) {
            ADD_FAILURE() << "GRBL " << m_Version << " peer not built in " << built
                          << " (the CTest fixture grbl_peer builds it: ctest -L peer)";
            return;
        }
    }
    std::error_code ec;
    // The error is ignored here: if run/ cannot be made, mkdtemp below fails and reports it.
    fs::create_directories(BuildRoot() + "/run", ec);
    // mkdtemp replaces the six X's in place with random characters, giving every peer its own
    // folder under run/.
    std::string pattern = BuildRoot() + "/run/" + m_Version + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the peer: " << std::strerror(errno);
        return;
    }
    // Set only once mkdtemp succeeds, so the destructor removes only a folder this object made; a
    // failed copy below leaves it set, so the partial folder is still removed.
    m_Folder = pattern;
    for (const char* file : kBuiltFiles) {
        fs::copy_file(built + "/" + file, m_Folder + "/" + file, ec);
        if (ec) {
            ADD_FAILURE() << "cannot copy " << file << ": " << ec.message();
            return;
        }
    }
    // The first start never passes KEEP_EEPROM, so the firmware begins with factory settings.
    m_Running = Start(false);
}

GrblPeer::~GrblPeer()
{
    // Stop comes first so the scripts let go of the folder. On a failed test, the relay log is
    // printed before the folder is removed, since the log goes with it.
    Stop();
    if (m_Folder.empty())
        return;
    if (::testing::Test::HasFailure())
        std::cerr << "GRBL " << m_Version << " peer log:\n" << Log() << std::flush;
    std::error_code ec;
    fs::remove_all(m_Folder, ec);
}

bool GrblPeer::Start(bool keepEeprom)
{
    // SPEED is always passed; the others only when they differ from the defaults, e.g. {.speed =
    // 10} yields just SPEED=10, and bootMs is sent only when above 0.
    std::vector<std::string> settings {"SPEED=" + SpeedText(m_Options.speed)};
    if (keepEeprom)
        settings.push_back("KEEP_EEPROM=1");
    if (m_Options.resetOnOpen)
        settings.push_back("RESET_ON_OPEN=1");
    if (m_Options.bootMs > 0)
        settings.push_back("BOOT_MS=" + std::to_string(m_Options.bootMs));
    if (m_Options.fastUart)
        settings.push_back("UART=fast");
    std::string output;
    const int status = RunScript({PeerDir() + "/start.sh", m_Folder}, settings, output);
    // start.sh prints the port's path as its last line.
    std::string port = output;
    // Trailing line ends are trimmed first so rfind finds the break before the last line, e.g.
    // "up\n/x/tty\r\n" gives "/x/tty"; with a single line, rfind gives npos and npos + 1 wraps to
    // 0, keeping the whole text.
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r'))
        port.pop_back();
    port = port.substr(port.rfind('\n') + 1);
    // The path must also exist, so a script that exits 0 with some other last line still counts as
    // a failed start; its output and the relay log go into the failure.
    if (status != 0 || port.empty() || !fs::exists(port)) {
        ADD_FAILURE() << "GRBL " << m_Version << " peer did not start (status " << status << "): " << output << Log();
        return false;
    }
    // m_Port changes only on success, so after a failed restart Port() still returns the old path.
    m_Port = port;
    return true;
}

void GrblPeer::Stop()
{
    // peer.pid marks a peer that start.sh left running; without it there is nothing to stop, so a
    // second Stop, or one after a failed construction, does nothing.
    if (m_Folder.empty() || !fs::exists(m_Folder + "/peer.pid"))
        return;
    std::string output;
    if (RunScript({PeerDir() + "/stop.sh", m_Folder}, {}, output) != 0)
        ADD_FAILURE() << "stop.sh: " << output;
    m_Running = false;
}

bool GrblPeer::Restart(bool keepEeprom)
{
    if (m_Folder.empty())
        return false;
    // Stop before Start, so the new peer runs in the same folder; keepEeprom passes KEEP_EEPROM=1
    // to start.sh so the stored settings are kept.
    Stop();
    m_Running = Start(keepEeprom);
    return m_Running;
}

bool GrblPeer::Freeze(bool on)
{
    if (m_Folder.empty())
        return false;
    // The pid comes from peer.pid; a missing or unparsable file gives 0, and Freeze returns false
    // without sending a signal.
    const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(m_Folder + "/peer.pid").c_str()));
    return pid > 0 && ::kill(pid, on ? SIGSTOP : SIGCONT) == 0;
}

std::string GrblPeer::Log() const
{
    // Empty while no folder exists; the relay writes its log under run/ inside the peer's folder.
    return m_Folder.empty() ? std::string() : ReadFile(m_Folder + "/run/peer.log");
}

// ---------------------------------------------------------------- GrblSerial

GrblSerial::GrblSerial(const std::string& port, int boundMs) : m_BoundMs(boundMs), m_Port(port)
{
    // O_NOCTTY keeps the port from becoming the test's controlling terminal. A failed open leaves
    // m_Fd at -1, so Write and ReadLine then return false at once.
    m_Fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Fd < 0) {
        ADD_FAILURE() << "cannot open " << port << ": " << std::strerror(errno);
        return;
    }
    // Raw mode passes bytes unchanged, and reads return as soon as any data arrives. If the
    // settings cannot be read, the port is left as it was.
    termios tio {};
    if (::tcgetattr(m_Fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(m_Fd, TCSANOW, &tio);
    }
}

GrblSerial::~GrblSerial()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool GrblSerial::Write(const std::string& bytes)
{
    size_t done = 0;
    // Partial writes are resumed from `done`; EINTR and EAGAIN retry at once.
    while (m_Fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_Fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    if (done < bytes.size())
        ADD_FAILURE() << "cannot write to " << m_Port << ": " << std::strerror(errno);
    return done == bytes.size();
}

bool GrblSerial::ReadLine(std::string& line)
{
    // There is one deadline for the whole line, not one per read, so a controller trickling bytes
    // without a newline still ends at m_BoundMs.
    const auto end = Clock::now() + std::chrono::milliseconds(m_BoundMs);
    for (;;) {
        // Buffered lines are returned first without touching the port. Bytes after the newline
        // stay in m_Pending, e.g. "ok\r\n<Idle" returns "ok" and keeps "<Idle".
        const size_t lf = m_Pending.find('\n');
        if (lf != std::string::npos) {
            line = m_Pending.substr(0, lf);
            m_Pending.erase(0, lf + 1);
            std::erase(line, '\r');
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (m_Fd < 0 || left <= 0)
            return false;
        pollfd p {m_Fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the recomputed time left then ends the
        // wait.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(m_Fd, buf, sizeof buf);
        // End of file or a hard error fails the read; any partial line stays in m_Pending and is
        // shown by ReadUntil's failure.
        if (n > 0)
            m_Pending.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
}

std::vector<std::string> GrblSerial::ReadUntil(const std::function<bool(const std::string&)>& last,
                                               const std::string& what)
{
    std::vector<std::string> lines;
    std::string line;
    // Blank lines are skipped and never passed to `last`, so a predicate may call front() on its
    // argument.
    while (ReadLine(line)) {
        if (line.empty())
            continue;  // the blank line before a banner
        lines.push_back(line);
        if (last(line))
            return lines;
    }
    // On timeout the lines so far, joined with " | ", and the unfinished m_Pending go into the
    // failure.
    std::string got;
    for (const auto& l : lines)
        got += l + " | ";
    ADD_FAILURE() << m_Port << ": no complete answer to " << what << "; got: " << got << m_Pending;
    return lines;
}

std::vector<std::string> GrblSerial::Ask(const std::string& line)
{
    if (!Write(line + "\r"))
        return {};
    // A line ends the answer when it is exactly "ok" or starts with "error", e.g. "error:20".
    return ReadUntil([](const std::string& l) { return l == "ok" || l.rfind("error", 0) == 0; }, line);
}

std::vector<std::string> GrblSerial::Answer()
{
    // Reads with the same terminator as Ask, for a line sent earlier through Send.
    return ReadUntil([](const std::string& l) { return l == "ok" || l.rfind("error", 0) == 0; }, "the next answer");
}

std::string GrblSerial::Status(std::vector<std::string>* before)
{
    // '?' is a real-time byte, so no CR is sent; answers to earlier lines may arrive before the
    // report, which is why ReadUntil keeps them.
    if (!Write("?"))
        return {};
    auto lines = ReadUntil([](const std::string& l) { return l.front() == '<'; }, "?");
    // On timeout ReadUntil returns what it had, so the last line is checked again; without a
    // report the result is empty.
    if (lines.empty() || lines.back().front() != '<')
        return {};
    std::string report = lines.back();
    lines.pop_back();
    if (before != nullptr)
        *before = std::move(lines);
    return report;
}

bool GrblSerial::WaitIdle()
{
    // Each Status call has its own bound too, so the whole wait can run past this deadline by up
    // to one more status wait.
    const auto end = Clock::now() + std::chrono::milliseconds(m_BoundMs);
    std::string report;
    while (Clock::now() < end) {
        report = Status();
        const std::string state = State(report);
        if (state == "Idle")
            return true;
        // Alarm or an empty report ends the wait at once, without the failure below; an empty
        // report has already added one in Write or ReadUntil.
        if (state == "Alarm" || report.empty())
            return false;
        // A pause between queries: a moving machine would answer thousands of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << m_Port << " still not Idle: " << report;
    return false;
}

std::vector<double> GrblSerial::Field(const std::string& report, const std::string& name)
{
    std::vector<double> values;
    // Finds the first "name:", e.g. Field("<Idle|MPos:1.000,-2.5,0|FS:0,0>", "MPos") gives {1,
    // -2.5, 0}.
    const size_t at = report.find(name + ":");
    if (at == std::string::npos)
        return values;
    // from_chars: the firmware's numbers have a point whatever the test's locale.
    const char* p = report.data() + at + name.size() + 1;
    const char* const stop = report.data() + report.size();
    for (;;) {
        double v = 0;
        const auto [end, ec] = std::from_chars(p, stop, v);
        // Parsing stops at the first text that is not a number, or at any separator other than
        // ','.
        if (ec != std::errc())
            break;
        values.push_back(v);
        if (end == stop || *end != ',')
            break;
        p = end + 1;
    }
    return values;
}

std::string GrblSerial::State(const std::string& report)
{
    // A report needs at least '<' and one more character.
    if (report.size() < 2 || report.front() != '<')
        return {};
    // 1.1 separates the fields with '|', 0.9 with ','.
    const size_t end = report.find_first_of("|,>", 1);
    // E.g. "<Idle|MPos:...>" gives "Idle" and "<Hold:0,MPos:...>" gives "Hold:0"; when no
    // separator is found, end is npos and substr takes the rest.
    return report.substr(1, end - 1);
}
