#pragma once
// A GRBL controller on a pseudo-terminal, for tests and for trying the program without a
// machine. It runs on its own thread, holds both ends of the pty (so the line does not hang
// up between the program's baud tries), answers like the real firmware of the chosen
// generation, and records everything it receives.
//
//   FakeGrbl grbl({.firmware = GrblFirmware::Grbl11});
//   link.Open(grbl.SlavePath(), 115200);
//   EXPECT_TRUE(grbl.WaitForLine("G90", 1000));
//
// Its 128-byte receive buffer counts every unacknowledged line (length + CR) and the line
// being received. A byte that does not fit is dropped, as the real controller does, and the
// test fails (FakeGrblOptions::onOverflow replaces that).
//
// It keeps the firmware's state: moves go through a 16-block planner and take time (scaled by
// FakeGrblOptions::speed), spindle changes, dwells and on 1.1 origin changes (G92, G10, G54..)
// wait for the planner to empty before they are answered, "!" holds,
// 0x18 resets (an alarm while moving), "$" lines are refused unless Idle, and lines GRBL cannot
// read get its error codes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

enum class GrblFirmware { Grbl08c, Grbl09, Grbl11, WallDrawer };

struct FakeGrblOptions {
    GrblFirmware firmware = GrblFirmware::Grbl11;
    // Version in the banner ("1.1h", "1.1f", "0.9j", "0.8c"; the wall machine's "2.0");
    // empty: the generation's usual one.
    std::string version {};
    // When set, printed instead of the generation's banner after each reset (garbage,
    // variants such as "Grbl 1.1h#class ..."). Give the line ends yourself.
    std::string bannerOverride {};
    // Print nothing at all after a reset.
    bool silentBanner = false;
    // The line speed the controller runs at. While the program's side of the pty is set to
    // another speed, a reset answers with garbage and lines get no answer.
    int baud = 115200;
    // Homing cycle enabled ($22, or $17 on 0.8c): starts locked in alarm and says so.
    bool homing = false;
    // Start locked in alarm even without homing.
    bool locked = false;
    // GRBL 1.1 build with laser mode: the dump holds $32 and "$32=..." is accepted.
    bool laserCapable = true;
    // Settings appended to the dump (the maker's $80..$85, say), number and value.
    std::vector<std::pair<int, std::string>> extraSettings {};
    // Print the banner this long after each open of the slave (the DTR reset of a real
    // board); below 0: only a soft reset (0x18) brings a banner.
    int bootBannerDelayMs = -1;
    // Called (on the fake's thread) at the first byte that overflows the receive buffer;
    // when empty the running test fails.
    std::function<void(const std::string& what)> onOverflow {};
    // Simulated time (moves, dwells, a hold's slowing down) runs this many times faster than
    // the wall clock, like the real peer's SPEED. Tests keep the default so jobs stay quick; a
    // person trying the program runs at 1.
    double speed = 20.0;
    // Simulated time a feed hold takes to slow down (Hold:1) before it is complete (Hold:0).
    int holdDecelMs = 200;
};

class FakeGrbl {
public:
    using Clock = std::chrono::steady_clock;
    struct Line {
        std::string text;  // without its CR or LF
        Clock::time_point at;
    };
    static constexpr int kBufferSize = 127;  // usable bytes of GRBL's 128-byte receive buffer
    static constexpr size_t kPlannerBlocks = 16;
    using Axes = std::array<double, 3>;
    struct Reply {
        std::string line;   // as received
        std::string reply;  // its acknowledgement: "ok", "error:8", "error: Not idle"
    };

    explicit FakeGrbl(FakeGrblOptions options = {});
    ~FakeGrbl();
    FakeGrbl(const FakeGrbl&) = delete;
    FakeGrbl& operator=(const FakeGrbl&) = delete;

    // The program's end of the line (/dev/pts/N).
    const std::string& SlavePath() const { return m_SlavePath; }

    // ---- What arrived
    std::vector<Line> Lines() const;  // complete lines in order, empty lines included
    std::vector<std::string> LineTexts() const;
    std::string Raw() const;          // every byte, realtime bytes included
    int CountLine(const std::string& text) const;
    int CountRealtime(char byte) const;  // '?', '!', '~', 0x18, 0x9E
    // When `byte` arrived for the nth time (1: the first); none while it has not.
    std::optional<Clock::time_point> RealtimeAt(char byte, int nth = 1) const;
    // Waits (bounded) until `count` lines equal to text have arrived.
    bool WaitForLine(const std::string& text, int timeoutMs, int count = 1) const;
    bool WaitForLineCount(size_t count, int timeoutMs) const;
    bool WaitForRealtime(char byte, int timeoutMs, int count = 1) const;
    void ClearReceived();

    // ---- Receive buffer model
    int BufferUsed() const;
    int MaxBufferUsed() const;
    bool Overflowed() const;

    // ---- Replies
    // Withheld acknowledgements (with whatever text goes before them) wait until released.
    void WithholdAcks(bool on);
    size_t HeldAcks() const;
    void ReleaseAcks(size_t count = SIZE_MAX);
    bool WaitForHeldAcks(size_t count, int timeoutMs) const;
    void SetReplyDelay(int ms);           // every line's answer comes this much later
    void SetSplitReplies(int gapMs);      // each answer in two writes, gapMs apart; <0 off
    void SetLineEnd(const std::string& end);  // "\r\n" (default) or "\n"
    void SetStatusAfterOk(bool on);       // "?" + CR: the "ok" before the status report
    void SetSilent(bool on);              // answer nothing, record everything
    // A controller that stops running (a frozen process): nothing it received is read, and
    // nothing goes out, until it is thawed; then it catches up in order.
    void Freeze(bool on);
    // A scripted answer (the lines before the final ack included) for one exact line,
    // e.g. the wall machine's "+".
    void SetReplyFor(const std::string& line, const std::string& reply);

    // Every acknowledged line with its answer, in order.
    std::vector<Reply> Replies() const;

    // ---- Machine state
    // Forces the state that status reports show and "$" lines see ("Run", "Hold", "Alarm");
    // "Idle" ends the forcing, so the machine's own state shows again.
    void SetState(const std::string& state);
    // States for the next status reports, one each, then the state set above again.
    void QueueStates(std::vector<std::string> states);
    // Enters alarm: stops motion, empties the planner, flushes, locks, prints ALARM.
    void Alarm(int code);
    void Send(const std::string& bytes);   // unsolicited output, written in order
    void Vanish();                         // closes the controller's end: the device is gone
    std::string Setting(int number) const;
    bool Locked() const;
    // The state a status report would show now ("Idle", "Run", "Hold:1", "Hold", "Queue", ...).
    std::string State() const;
    bool WaitForState(const std::string& state, int timeoutMs) const;
    Axes Position() const;                 // machine position now (MPos)
    Axes WorkOffset() const;               // the G92 offset
    bool SpindleOn() const;                // M3/M4 in effect
    double SpindleSpeed() const;           // the modal S
    size_t PlannerBlocks() const;          // moves planned and not finished

private:
    struct Out {
        std::string bytes;
        Clock::time_point due;
        int releases = 0;  // buffer bytes freed when written
    };
    struct SettingEntry {
        int number;
        std::string value;
        std::string description;
    };
    struct Move {
        Axes from;
        Axes to;
        double ms;      // wall-clock time left
        double rate;    // mm/min
        double power;   // laser power while it runs
    };
    struct Pending {
        std::string text;
        int releases;
        std::string prefix;  // answers already due for an overflowed part (0.9)
        bool stripped = false;
    };
    struct Modal {
        int motion = 0;      // 0 1 2 3 80, 38 for a probe
        bool absolute = true;
        bool inches = false;
        bool inverseTime = false;
        int plane = 0;       // 0 XY, 1 ZX, 2 YZ
        int coord = 0;       // G54 + coord
        int spindle = 5;     // M3, M4, M5
        int coolant = 9;
        int flow = 0;        // M0, M2, M30 as last given
        double feed = 0;
        double s = 0;
        int tool = 0;
    };
    struct Outcome {
        bool wait = false;
        std::string reply {};
        int extraDelayMs = 0;
        double dwellMs = -1;
        bool resetAfter = false;  // the line ends in a soft reset: what follows it is lost
        bool pauses = false;      // M0: held, and answered only at the cycle start
    };
    struct Planned;
    enum class HoldPhase { None, Slowing, Held };

    void Run();
    void Wake() const;
    void OnBytes(const char* data, size_t size);
    void OnLine(const std::string& line);
    void Tick(Clock::time_point now);
    void Pump(Clock::time_point now);
    Clock::time_point NextEvent() const;
    Outcome Process(Pending& line, Clock::time_point now);
    std::string System(const std::string& line);
    int Interpret(const std::string& line, Planned& plan) const;
    Outcome Apply(const Planned& plan, Clock::time_point now);
    void OnFeedHold(Clock::time_point now);
    void OnResume(Clock::time_point now);
    void StopMotion(Clock::time_point now);
    void ResetParser();
    Axes PositionAt(Clock::time_point now) const;
    std::string StateNow() const;
    bool Busy() const;
    bool IdleOrAlarm() const;
    bool LinesBlocked() const;
    bool LaserMode() const;
    double ShownPower() const;
    double SettingValue(int number, double fallback) const;
    std::string Axis3(const Axes& a) const;
    Axes Wco() const;
    std::string Parameters() const;
    std::string Modes() const;
    std::string Help() const;
    std::string StoreSetting(const std::string& line);
    void OnReset();
    void Reboot();
    void QueueOut(std::string bytes, int releases, int delayMs);
    void QueueAck(std::string reply, int releases, int extraDelayMs);
    void FlushDue(Clock::time_point now);
    bool WriteMaster(const std::string& bytes);
    std::string Banner() const;
    std::string Status();
    std::string Err(int code, const char* text = nullptr) const;
    std::string Msg(const std::string& text) const;
    std::string Eol(const std::string& text) const { return text + m_LineEnd; }
    bool SpeedMatches() const;
    bool HomingOn() const;
    void LoadSettings();
    void Report(const std::string& what);

    FakeGrblOptions m_Options;
    std::string m_Version;
    std::string m_SlavePath;
    int m_Master = -1;
    int m_Slave = -1;
    int m_WakeFd = -1;
    int m_Notify = -1;
    std::thread m_Thread;
    bool m_Stop = false;
    bool m_VanishRequested = false;

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<Line> m_Lines;
    std::string m_Raw;
    std::vector<std::pair<char, Clock::time_point>> m_Realtime;
    std::string m_Partial;
    bool m_PartialOverflowed = false;
    int m_Unacked = 0;  // bytes of complete lines whose answer is not out yet
    int m_MaxUsed = 0;
    bool m_Overflowed = false;
    std::deque<Out> m_Out;
    std::deque<Out> m_Held;
    Clock::time_point m_LastDue {};
    bool m_Withhold = false;
    int m_ReplyDelayMs = 0;
    int m_SplitGapMs = -1;
    std::string m_LineEnd = "\r\n";
    bool m_StatusAfterOk = false;
    std::string m_PendingStatus;
    bool m_Silent = false;
    bool m_Frozen = false;
    std::map<std::string, std::string> m_Scripted;
    std::optional<std::string> m_Forced;
    std::deque<std::string> m_QueuedStates;
    std::vector<Reply> m_Replies;
    std::deque<Pending> m_Pending;
    std::deque<Move> m_Planner;
    Clock::time_point m_MoveStart {};
    HoldPhase m_Hold = HoldPhase::None;
    bool m_SpindleStopped = false;  // 1.1's spindle stop override (0x9E) while held
    Clock::time_point m_SlowUntil {};
    bool m_Dwelling = false;
    bool m_ProgramPause = false;  // the front line is an M0 held until the cycle start
    Clock::time_point m_DwellUntil {};
    Axes m_Pos {};      // machine position where the current move started (or stands)
    Axes m_PlanPos {};  // where the planned moves end: the parser's position
    Axes m_G92 {};
    std::array<Axes, 6> m_Coords {};  // G54..G59
    Modal m_Modal;
    bool m_CheckMode = false;
    int m_WcoCounter = 0;
    int m_OvCounter = 0;
    std::array<std::string, 2> m_Startup;
    bool m_Locked = false;
    bool m_Vanished = false;
    std::vector<SettingEntry> m_Settings;
    Clock::time_point m_BootDue {};
    bool m_BootPending = false;
};
