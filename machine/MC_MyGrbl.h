#pragma once
// The machine link: the one connection to the GRBL controller (or the wall-drawing machine),
// and the one owner of the machine's state.
//
// State: disconnected, connecting, connected or lost (with its reason), and which job holds the
// machine. Every change is announced on the user-interface thread through Notifier(); pages
// enable their machine controls from Status() alone.
//
// Jobs: a job claims the machine (ClaimJob) before its first line, its worker enters the claim
// (EnterJob) and it releases the machine (ReleaseJob) only after its laser-off is written. While
// a job holds the machine every exchange from any other thread is refused (empty reply, logged);
// an Action (several lines that belong together) is refused before its first line.
//
// Threads: every operation takes the link's lock, so a line on the wire is never mixed with
// another. Fields read across threads are atomic.

#include "MC_GrblReport.h"
#include "MC_MachineSetup.h"
#include "XC_CriticalSection.h"
#include "XC_MyPort.h"

#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class MC_LinkState { Disconnected, Connecting, Connected, Lost };

// Who holds the machine.
enum class MC_JobKind {
    None,
    PictureBurn,
    TextBurn,
    PictureFrameTest,
    NCJob,
    NCFrameTest,
    TagBurn,
    Settings,
    Firmware,
    HandControl,  // a jog, Home, a laser test
};

struct MC_LinkStatus {
    MC_LinkState state = MC_LinkState::Disconnected;
    MC_JobKind job = MC_JobKind::None;
    std::string reason;  // why the link was lost
    bool IsConnected() const { return state == MC_LinkState::Connected; }
    // Connected and no job: a page may send.
    bool IsFree() const { return IsConnected() && job == MC_JobKind::None; }
};

// How the safe stop ended.
enum class MC_StopResult {
    Stopped,       // held, reset, banner: laser off, planner empty, origin set again
    PositionLost,  // the controller raised an alarm: nothing more may be sent
    Gone,          // no controller: the port closed or nothing answered
};

// Why the last connect attempt came to nothing.
enum class MC_OpenFault {
    None,
    PortRefused,  // the device did not open: OpenErrno says why
    Silent,       // the port opened, but nothing came on it
    NotGrbl,      // something answered, but not with a GRBL banner
    PortLost,     // the port went away during the attempt
    Cancelled,    // the attempt was called off
};

// Lives on the user-interface thread; Changed is always emitted there.
class MC_LinkNotifier : public QObject {
    Q_OBJECT
signals:
    void Changed();
};

// A job's claim on the machine; 0 is no claim.
using MC_JobTicket = uint64_t;

// The link's waits in milliseconds. Tests scale them down; the program keeps the defaults.
struct MC_GrblTiming {
    int openSettleMs = 2500;    // after opening: a board reset by DTR sends its start-up banner by then
                                // (bootloader and start-up); others are reset after it
    int bannerQuietMs = 250;    // after a banner that followed the link's reset: no second one comes
    int readMs = 5000;          // one read of lines (banner, drain, reply)
    int bannerMs = 5000;        // keep reading this long for a banner split over reads
    int dumpSettleMs = 0;       // before the "$$" dump is read (the read itself waits for the final ok)
    int logEveryMs = 60000;     // a "Timeout 60s" log entry while still waiting
    int replyBoundMs = 300000;  // a send-and-wait or the dump gives up (homing may take minutes)
    int idlePollMs = 100;       // between status queries of WaitIdle
    int idleBoundMs = 1800000;  // WaitIdle gives up (a long move is not a fault)
    int queueSettleMs = 500;    // QueueReset's pause before it drops what is outstanding
    int jobEndBoundMs = 30000;  // Disconnect waits this long for a stopped job's laser-off
    int holdQuietMs = 2000;     // no status report this long: the safe stop resets without a complete
                                // hold, and a settings line goes out without waiting for Idle
    int statusEveryMs = 20;     // between status queries of the safe stop and the idle wait
    int settingBoundMs = 10000; // a settings line's answer (SendSetting), and the "$$" dump
    int handLineMs = 3000;      // a hand control's line that waits for no move (a jog adds its move)
    int homeBoundMs = 180000;   // the homing cycle's answer
};

class MC_MyGrbl {
public:
    static constexpr int kReceiveBuffer = 127;  // usable bytes of GRBL's receive buffer

    MC_MyGrbl() = default;
    MC_MyGrbl(const MC_MyGrbl&) = delete;
    MC_MyGrbl& operator=(const MC_MyGrbl&) = delete;

    // ---- connection and send-and-wait
    bool Open(const std::string& portName, int baud);
    // Tries the chosen rate (unless it is autoText), then 115200, 57600 and 9600, each once.
    // Returns the rate that connected as text, or "" when none did.
    // setUp runs on the calling thread once a controller answered and before the link says
    // connected (the settings read, the origin, laser mode...): no job can start in between.
    std::string OpenWithFallBack(const std::string& portName, const std::string& baudText,
                                 const std::string& autoText = "Auto", const std::function<void()>& setUp = {});
    // Why the last open failed: the device's errno, 0 when it opened but no controller answered.
    int OpenErrno() const { return m_Port.OpenErrno(); }
    // Why the last attempt failed (None after one that connected), and how long each rate was
    // waited for a banner.
    MC_OpenFault OpenFault() const { return m_OpenFault.load(); }
    int OpenWaitMs() const { return m_Timing.openSettleMs + std::max(m_Timing.bannerMs, m_Timing.readMs); }
    std::string SendCommand(const std::string& command, bool wait = true);
    // A settings line from a set-up page: like SendCommand, but its answer is awaited only
    // settingBoundMs; "" when none came.
    std::string SendSetting(const std::string& command);
    // A line whose answer is awaited only boundMs (a laser-off to a controller that may be gone).
    std::string SendCommandWithin(const std::string& command, int boundMs);
    // True once the controller reports "Idle"; false when it is in alarm, answers an error,
    // the port is gone or the bound passed.
    bool WaitIdle();
    // A job holding the machine is stopped first and its laser-off written (bounded wait); then
    // another thread's wait or connect attempt on the link ends within about 0.1 s.
    void Disconnect();
    // Ends a connect attempt running on another thread (its next wait step); the next Open clears it.
    void CancelConnect();

    // ---- state and ownership
    MC_LinkStatus Status() const;
    MC_LinkNotifier& Notifier() { return m_Notifier; }
    bool IsConnected() const { return m_Connected.load(); }
    // True when the calling thread may exchange lines now (no job, or this thread is the job's).
    bool MayExchange() const;
    // Claims the machine for a job; 0 when it is not connected or another job holds it (the
    // firmware flash may claim a closed link). Call before the job's worker starts.
    MC_JobTicket ClaimJob(MC_JobKind kind);
    // The calling thread becomes the job's: its exchanges pass, everyone else's are refused.
    void EnterJob(MC_JobTicket ticket);
    // After the job's laser-off is written.
    void ReleaseJob(MC_JobTicket ticket);
    // Asks the link's waits on the job's thread to give up within 0.1 s; the job then writes its
    // laser-off (each line still gets a short wait for its answer).
    void StopJob(MC_JobTicket ticket);
    bool JobStopRequested() const { return m_JobStop.load(); }
    // The controller raised an alarm or reset while the job held the machine: from then on the
    // job's lines are refused (no unlock, no laser-on) until it releases the machine.
    bool JobHalted() const { return m_JobHalted.load(); }
    // The alarm or banner line that halted the job; "" when none.
    std::string HaltLine() const;
    // The Stop was asked by a Disconnect (Close, the window closing): after the safe stop the job
    // writes its laser-off only; nothing moves once the port is about to close.
    bool ClosingStop() const { return m_ClosingStop.load(); }

    // ---- the controller's real state (the job's thread)
    // The safe stop: feed hold, wait until the controller reports the hold complete, soft reset,
    // wait for the banner, then the origin (G92) set again. Only realtime bytes go out between the
    // hold and the banner. The wall machine is left as it is (Stopped at once).
    MC_StopResult SafeStop();
    // The line that lifts the laser or the pen after a stop, before any move ("" for the wall
    // machine); a pen's move carries a feed, which the reset cleared.
    std::string StopLine() const;
    // A realtime byte ('!', '~') for the job's pause.
    bool Realtime(char byte);
    // Asks for a status report (a realtime query) and notes it.
    bool RefreshStatus();
    // The last status report read, and the origin (the work offset, as "WCO:" gives it) known from
    // reports since the last line that could change it.
    MC_GrblReport LastReport() const;
    bool Origin(double (&origin)[3]) const;
    // The last safe stop could not set the origin again (nothing told where it was): the machine's
    // zero is the origin now. Cleared when read.
    bool TakeOriginLost() { return m_OriginLost.exchange(false); }
    // The controller was locked by an alarm and not unlocked since. The link never unlocks it by
    // itself: a line refused for the lock (error:9) comes back as it is.
    bool AlarmLocked() const { return m_AlarmLocked.load(); }
    // The user's answer to the alarm: "$X"; true when the controller took it.
    bool Unlock();
    // The last safe stop's reset went out while the reports still showed the machine moving (its
    // bound ran out): how long after the hold, in ms; 0 when not. Cleared when read.
    int TakeStopOverrunMs() { return m_StopOverrunMs.exchange(0); }
    // What the last settings line the link wrote itself ($32, $1, $22 ...) got, when it was not
    // "ok" ("$32=0: error:8", "$1=254: no answer"); cleared when read.
    std::string TakeRefusedSetting();

    // Several lines that belong together (a jog, a laser test): holds the link so no job can
    // claim it in between, and is refused as a whole while a job holds the machine.
    class Action {
    public:
        Action(MC_MyGrbl& link, const char* what);
        explicit operator bool() const { return m_Admitted; }

    private:
        std::unique_lock<XC_CriticalSection> m_Lock;
        bool m_Admitted = false;
    };

    // ---- streaming queue
    // Waits (bounded) while the line would not fit into the controller's receive buffer.
    bool QueueSend(const std::string& command);
    int QueuePoll();
    // Status reports the stream's reads (QueuePoll, QueueSend) have taken so far, each noted as
    // LastReport(): a streaming job asks with Realtime('?') and sees the count move when the
    // answer came, without waiting for it.
    uint64_t ReportsRead() const { return m_ReportsRead.load(); }
    // The job's thread sleeps until the controller sends something, at most ms: a stream waiting
    // for room polls without spinning. Only the job's thread reads the port while it holds the
    // machine, so this waits without the link's lock.
    void WaitForInput(int ms);
    // The characters of the unacknowledged commands, without their CRs.
    int CharactersInFlight() const;
    bool Queue_GetResult(std::string& command, std::string& reply);
    void QueueReset();
    void QueueDump();
    // The banner or "ALARM:" line that interrupted a stream (the controller dropped what it
    // had buffered; no acknowledgement will come). Empty while streaming is sound; cleared
    // by QueueReset. A job stops when it is set.
    std::string StreamFault() const;
    // One job at a time streams through the link, whichever page starts it: a job claims the
    // link before its worker starts and releases it when it ends. False while another holds it.
    int BytesInFlight() const { return m_BytesInFlight.load(); }
    // Copies, for tests and the log: sent and not yet taken, acknowledgements not yet taken.
    std::vector<std::string> QueuedCommands() const;
    std::vector<std::string> QueuedReplies() const;

    // ---- controller settings and laser commands
    // After a reset the controller sends its banner again: reads until it comes, the port goes or
    // ms pass. True when it came. Refused (false) to anyone but the job holding the machine.
    bool WaitBanner(int ms);
    // The "$$" dump read into Settings(), waiting settingBoundMs for the machine to rest and as
    // long for the dump; `reply` gets what came ("" when nothing did).
    bool ReadSettings(std::string* reply = nullptr);
    std::string GetSetting(const std::string& number) const;
    std::vector<MC_GrblSetting> Settings() const;
    std::string Version() const;
    // "$I": what the firmware was built with. BuildOptions() gives the option letters of
    // "[OPT:VM,15,128]" ("VM"); BuildKnown() is false where the answer had none (0.9, 0.8c).
    bool ReadBuildInfo();
    std::string BuildOptions() const;
    bool BuildKnown() const;
    bool IsWallDrawer() const { return m_WallDrawer.load(); }
    bool IsGrbl1x() const { return m_Grbl1x.load(); }

    void SetTiming(const MC_GrblTiming& timing) { m_Timing = timing; }
    const MC_GrblTiming& Timing() const { return m_Timing; }


    // ---- the machine's configuration and the settings lines that change it (any thread)
    MC_MachineSetup& Machine() { return m_Machine; }
    const MC_MachineSetup& Machine() const { return m_Machine; }

private:
    // A line and its answer, without the checks of SendCommand.
    std::string SendAndRecv(const std::string& command, bool wait = true);
    // Tests stand in for what a controller reported and look at the port (tests/support).
    friend struct MC_MyGrblTestHook;

    bool Admit(const char* what);
    bool OpenOnce(const std::string& portName, int baud);
    // The port went away under an operation (the lock is held).
    void PortLost();
    void SetState(MC_LinkState state, const std::string& reason = {});
    void Announce();
    void NoteHalt(const std::string& text);
    bool ConnectCancelled() const;
    // A wait gives up: the link closes, or Stop was asked on the job's thread and the wait has
    // had its short grace since it noticed (stopAt, set on the first call that sees it).
    bool WaitCut(std::chrono::steady_clock::time_point& stopAt) const;
    std::string ReadDump(int boundMs);
    // Reads what arrives within ms: acknowledgements to the stream, alarms and banners as the
    // stream sees them, status reports noted; returns the reports' and other lines' text.
    std::string ReadInput(int ms);
    void NoteReports(const std::string& text);
    // Every line that goes out: the job's fastest feed, and an origin that the line may change.
    void NoteLineSent(const std::string& text);
    // An answered line that may have changed the origin: reports before its answer showed the old one.
    void NoteLineAnswered(const std::string& text);
    // At a job's start: the origin from the reports, or "$#" where they cannot give it. The lock is held.
    void LearnOriginLocked();
    // The link sends a soft reset itself: its banner is expected whenever it comes, and the origin
    // known now is what it restores then. The lock is held.
    void ResetSent();
    // The output without the banner that answers the link's own reset (and the alarm that reset
    // raised, which locks the controller): it is neither a reset of the controller's own nor an
    // interrupted stream, nor any line's answer. Text without it comes back as it was.
    std::string DropOwnReset(const std::string& text);
    // After an own reset's late banner: the origin set again from what was known at the reset, or
    // its loss noted (TakeOriginLost). The lock is held.
    void SettleOwnResetLocked();
    // One status query at a job's start: whether the controller is locked by an alarm. False
    // when no report came. The lock is held.
    bool CheckStateLocked();
    // After the safe stop's reset: the origin set again from the report at rest (`rest`, when the
    // hold was seen complete) or from "$#". The lock is held.
    void RestoreOriginLocked(const MC_GrblReport* rest, const double (&origin)[3], bool originKnown);
    // Before a "$" line: waits (bounded) until a report says Idle or Alarm. The lock is held.
    bool AwaitIdleLocked(int boundMs, const std::string& what);
    // How long the controller takes to slow down from the fastest feed the job has sent (its $110,
    // $111, $120 and $121), and how long its position must stay unchanged in a 0.9 hold before a
    // reset raises no alarm (the slowest last step: $100, $101, $120, $121). -1 while the settings
    // are unknown.
    int DecelerationMs() const;
    int HoldSettleMs() const;
    // One status query as a realtime byte; the report, or false when none came within ms.
    bool QueryStatus(int ms, MC_GrblReport& report);
    void NoteRefusal(const std::string& command, const std::string& reply);
    std::string Exchange(const std::string& command, bool wait, int boundMs);
    std::string SendChecked(const std::string& command, bool wait, int boundMs);
    // With m_DataMutex held.
    std::string SettingValue(const std::string& number) const;
    int UnackedBytes() const;
    int PollLocked();
    void ClearQueue();
    void Sleep(int ms) const;

    void QueueChanged() { m_Streaming = !m_CmdQueue.empty(); }

    MC_MachineSetup m_Machine {*this};
    XC_MyPort m_Port;

    std::deque<std::string> m_CmdQueue;  // sent by the queue, not yet acknowledged
    std::deque<std::string> m_RetQueue;  // acknowledgements not yet matched
    std::atomic<int> m_BytesInFlight {0};  // each queued line's length plus its CR
    mutable std::mutex m_DataMutex;  // the settings and the version
    std::vector<MC_GrblSetting> m_Settings;
    std::string m_Version;
    std::string m_BuildOptions;
    bool m_BuildKnown = false;
    std::atomic<bool> m_WallDrawer {false};
    std::atomic<bool> m_Grbl1x {false};
    std::atomic<bool> m_Connected {false};

    mutable XC_CriticalSection m_Lock;
    MC_GrblTiming m_Timing;
    // Read without the lock, so another thread is refused at once instead of waiting.
    std::atomic<bool> m_Streaming {false};
    std::atomic<uint64_t> m_ReportsRead {0};
    std::atomic<std::thread::id> m_QueueOwner {};
    std::string m_StreamFault;
    std::atomic<bool> m_Closing {false};  // a Disconnect waits for the lock

    mutable std::mutex m_StatusMutex;  // the state, its reason and the holder, read together
    MC_LinkState m_State = MC_LinkState::Disconnected;
    std::string m_LostReason;
    std::atomic<MC_JobKind> m_Holder {MC_JobKind::None};
    std::atomic<std::thread::id> m_JobThread {};
    std::atomic<MC_JobTicket> m_Ticket {0};
    MC_JobTicket m_LastTicket = 0;
    std::atomic<bool> m_JobStop {false};
    std::atomic<bool> m_JobHalted {false};
    std::atomic<bool> m_ResetAsked {false};  // the job reset the controller: one banner is expected
    std::atomic<int> m_OwnResets {0};        // the link's own 0x18s whose banner has not come yet
    std::atomic<bool> m_OwnBannerLate {false};  // ... came after its wait: the origin is due again
    std::atomic<int> m_StopOverrunMs {0};
    std::atomic<bool> m_JobSent {false};  // the job holding the machine has sent a line
    std::atomic<bool> m_CancelConnect {false};
    std::atomic<MC_OpenFault> m_OpenFault {MC_OpenFault::None};
    std::atomic<bool> m_ClosingStop {false};
    std::atomic<bool> m_AlarmLocked {false};
    mutable std::mutex m_ReportMutex;  // the last report, the origin, the halt line, a refusal
    MC_GrblReport m_LastReport;
    double m_Origin[3] {};
    bool m_OriginKnown = false;
    double m_G92[3] {};  // the G92 offset as "$#" gave it
    bool m_G92Known = false;
    int m_CoordSystem = 540;  // the work coordinates in force (G54 in tenths): GRBL's after a reset
    double m_ResetOrigin[3] {};  // the origin and G92 offset known when the link reset the controller
    bool m_ResetOriginKnown = false;
    double m_ResetG92[3] {};
    bool m_ResetG92Known = false;
    bool m_ResetOriginValid = false;  // no line since the reset has set an origin of its own
    std::atomic<bool> m_OriginLost {false};
    std::atomic<double> m_JobFeed {0};     // the highest F the job sent, mm/min
    std::atomic<bool> m_JobRapid {false};  // the job sent a G0 (or no feed at all): the fastest rate
    std::string m_HaltLine;
    std::string m_RefusedSetting;
    std::condition_variable m_Released;  // a job let go of the machine
    MC_LinkNotifier m_Notifier;
};

extern MC_MyGrbl g_MyGrbl;
