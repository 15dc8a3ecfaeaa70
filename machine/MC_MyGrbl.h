#pragma once
// The machine link: the one connection to the GRBL controller (or the wall-drawing machine).
//
// Threads: every operation takes the link's lock, so a line on the wire is never mixed with
// another. While a job has queued commands that are not yet acknowledged, a synchronous
// send from any other thread is refused (empty reply, logged) instead of swallowing the
// job's acknowledgements. Fields read across threads are atomic.

#include "XC_CriticalSection.h"
#include "XC_MyPort.h"

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

// The link's waits in milliseconds. Tests scale them down; the program keeps the defaults.
struct MC_GrblTiming {
    int openSettleMs = 1000;    // after opening: the board's reset by DTR
    int readMs = 5000;          // one read of lines (banner, drain, reply)
    int bannerMs = 5000;        // keep reading this long for a banner split over reads
    int dumpSettleMs = 1000;    // before the "$$" dump is read
    int logEveryMs = 60000;     // a "Timeout 60s" log entry while still waiting
    int replyBoundMs = 300000;  // a send-and-wait or the dump gives up (homing may take minutes)
    int idlePollMs = 100;       // between status queries of WaitIdle
    int idleBoundMs = 1800000;  // WaitIdle gives up (a long move is not a fault)
    int queueSettleMs = 500;    // QueueReset's pause before it drops what is outstanding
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
    std::string OpenWithFallBack(const std::string& portName, const std::string& baudText,
                                 const std::string& autoText = "Auto");
    std::string SendCommand(const std::string& command, bool wait = true);
    std::string SendAndRecv(const std::string& command, bool wait = true);
    // True once the controller reports "Idle"; false when it is in alarm, answers an error,
    // the port is gone or the bound passed.
    bool WaitIdle();
    // Also ends another thread's wait on the link within about 0.1 s.
    void Disconnect();

    // ---- streaming queue
    // Waits (bounded) while the line would not fit into the controller's receive buffer.
    bool QueueSend(const std::string& command);
    int QueuePoll();
    // The characters of the unacknowledged commands, without their CRs.
    int CharactersInFlight() const;
    bool Queue_GetResult(std::string& command, std::string& reply);
    void QueueReset();
    void QueueDump();
    std::string RewriteCommand(const std::string& command) const;
    static std::string NormalizeLine(const std::string& line);
    // The banner or "ALARM:" line that interrupted a stream (the controller dropped what it
    // had buffered; no acknowledgement will come). Empty while streaming is sound; cleared
    // by QueueReset. A job stops when it is set.
    std::string StreamFault() const;
    // One job at a time streams through the link, whichever page starts it: a job claims the
    // link before its worker starts and releases it when it ends. False while another holds it.
    bool ClaimJob()
    {
        bool free = false;
        return m_JobClaimed.compare_exchange_strong(free, true);
    }
    void ReleaseJob() { m_JobClaimed.store(false); }

    // ---- controller settings and laser commands
    bool ReadSettings();
    static std::string SettingDescription(int number);
    std::string GetSetting(const std::string& number) const;
    bool IsHomingEnabled() const;
    void SetHoming(bool on);
    void ClearSetting81();
    bool SetLaserMode(bool on);
    void HoldMotors(bool on);
    std::string LaserPowerText() const;
    bool SendLaserPower();
    bool WeakLaserOn();
    bool LaserOff();
    bool RestoreWeakLaser();

    void SetTiming(const MC_GrblTiming& timing) { m_Timing = timing; }
    const MC_GrblTiming& Timing() const { return m_Timing; }

    // True when the text holds a complete line "ok" (CRs ignored).
    static bool HasOkLine(const std::string& text);

    // ---- fields (the pages read them directly)
    std::deque<std::string> m_CmdQueue;  // sent by the queue, not yet acknowledged
    std::deque<std::string> m_RetQueue;  // acknowledgements not yet matched
    std::atomic<int> m_BytesInFlight {0};  // each queued line's length plus its CR
    std::vector<std::string> m_SettingNumbers;
    std::vector<std::string> m_SettingDescriptions;
    std::vector<std::string> m_SettingValues;
    std::string m_Version;
    std::atomic<int> m_LaserPower {100};  // percent
    std::atomic<bool> m_WeakLightOn {false};
    std::atomic<double> m_PenDownDepth {0};  // mm; above 0: pen drawing machine
    std::atomic<bool> m_Servo {false};
    bool m_WallDrawer = false;
    bool m_Grbl1x = false;
    std::atomic<bool> m_LaserMode {false};     // the controller's $32 is 1
    std::atomic<bool> m_LaserCapable {false};  // the controller reported $32
    XC_MyPort m_Port;
    std::atomic<bool> m_Connected {false};
    std::atomic<int> m_LaserMax {1000};  // $30 when in 1..1000

private:
    bool Admit(const char* what);
    std::string ReadDump();
    int UnackedBytes() const;
    int PollLocked();
    void ClearQueue();
    void Sleep(int ms) const;
    std::string FindSetting(const char* descriptionPrefix, const char* fallback) const;

    void QueueChanged() { m_Streaming = !m_CmdQueue.empty(); }

    mutable XC_CriticalSection m_Lock;
    MC_GrblTiming m_Timing;
    // Read without the lock, so another thread is refused at once instead of waiting.
    std::atomic<bool> m_Streaming {false};
    std::atomic<std::thread::id> m_QueueOwner {};
    std::string m_StreamFault;
    std::atomic<bool> m_Closing {false};  // a Disconnect waits for the lock
    std::atomic<bool> m_JobClaimed {false};
};

extern MC_MyGrbl g_MyGrbl;
