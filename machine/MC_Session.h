#pragma once
// The connection's life, one per program: the connect attempt and the controller's set-up on a
// worker, the port and rate that worked (remembered for the next start), the automatic open,
// Close (a job holding the machine is stopped first, on the worker), and what is known when the
// connection goes away. It holds no widget: the connection controls show it and forward clicks.
//
// Everything here runs on the user-interface thread but the attempt and a Close under a job,
// which run on the session's worker and hand their outcome back through the event loop. Changed,
// Opened and OpenFailed are emitted on the user-interface thread.

#include "MC_HandControls.h"
#include "MC_MyGrbl.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QTimer;

class MC_Session : public QObject
{
    Q_OBJECT
public:
    // What the connection controls show.
    enum class Phase {
        Closed,
        Opening,  // an attempt runs on the worker
        Open,
        Closing,  // a job is stopped on the worker before the port closes
        Lost,     // the port went away; until the next attempt
    };

    // One attempt.
    struct Request {
        std::string port;
        std::string baud;                // a rate, or autoText: every rate in turn
        std::string autoText = "Auto";
        bool quiet = false;              // the automatic open: a failure is logged, not shown
        bool weakLight = false;          // the weak light goes on again once connected
    };
    // What an attempt came to.
    struct Result {
        std::string port, rate;   // rate "" when no rate connected
        bool quiet = false;
        MC_OpenFault fault = MC_OpenFault::None;  // why no controller connected
        int openErrno = 0;        // why the port did not open
        int waitMs = 0;           // how long each rate was waited for a banner
        bool homing = false;      // the controller homes
        bool wallDrawer = false;  // the wall machine: no settings read, no version shown
        std::string wallReply;    // its answer to "+"
        std::string refused;      // a setting of the set-up the controller refused
    };

    explicit MC_Session(MC_MyGrbl &link);
    // Ends an attempt still running and waits for the worker.
    ~MC_Session() override;

    // The program's session, on g_MyGrbl; built at first use, on the user-interface thread.
    static MC_Session &Get();

    // Starts an attempt: open, banner, "$$", the origin (G92), laser mode off, the model's $81,
    // the weak light; the link says connected only after all of it. False (nothing started) while
    // an attempt or a Close runs, while connected, or without a port.
    bool Open(const Request &request);
    // Closes the connection. A job holding the machine is stopped as the controller sees it and
    // writes its laser-off first; that takes the controller's answers, so it runs on the worker.
    void Close();
    // Ends an attempt still running at its next wait step, waits for the worker and tells its
    // outcome at once.
    void EndAttempt();

    Phase State() const;
    MC_MyGrbl &Link() const { return m_Link; }
    // An attempt or a Close runs on the worker (until its outcome is told).
    bool IsBusy() const { return m_Busy; }
    // The port of the attempt running or of the open connection.
    const std::string &Port() const { return m_Port; }
    // The controller's version while connected ("Grbl 1.1h"); "" otherwise and for the wall machine.
    const std::string &VersionText() const { return m_Version; }
    // Why the connection went away, while Lost.
    const std::string &LostReason() const { return m_LostReason; }

    // ---- the port memory and the automatic open
    // The port and rate the last connection worked with.
    static std::string SavedPort();
    static std::string SavedRate();
    // The serial ports there are now.
    static std::vector<MC_PortRow> FindPorts();
    // After a scan: a connection whose port is not among `found` is closed and told as lost.
    void PortsFound(const std::vector<MC_PortRow> &found);
    // In 500 ms the choice is opened quietly, unless it is a computer's own port or a connection
    // is open. The choice is AutoOpenChoice's, or the saved port and rate without it.
    void StartAutoOpen();
    std::function<Request()> AutoOpenChoice;
    QTimer *AutoOpenTimer() const { return m_AutoOpen; }

    // What the connection controls show while it is lost (with the reason in the tooltip).
    static constexpr const char *kLostText = "Connection lost: check the cable and the power.";

signals:
    // The phase, the version or the lost reason changed.
    void Changed();
    // A controller answered and was set up; its port and rate are saved.
    void Opened(const MC_Session::Result &result);
    // No controller answered, or the connection went before it was set up (result.rate is "",
    // result.fault says why).
    void OpenFailed(const MC_Session::Result &result);

private:
    void RunAttempt(Request request);
    // Tells the worker's outcome once: posted by the worker, or at once by EndAttempt.
    void Deliver();
    void AttemptDone(const Result &result);
    void CloseDone();
    void AutoOpenTimer_Timeout();
    void OnLinkChanged();
    // Starts the worker; the previous one has told its outcome and is only returning.
    bool StartWorker(std::function<void()> work);

    MC_MyGrbl &m_Link;
    QTimer *m_AutoOpen = nullptr;
    std::thread m_Worker;
    std::mutex m_OutcomeMutex;
    std::optional<Result> m_Attempted;  // the worker's outcome, not yet told
    bool m_Closed = false;              // ... of a Close
    bool m_Busy = false;
    bool m_Closing = false;
    std::string m_Port;
    std::string m_Version;
    std::string m_LostReason;
};
