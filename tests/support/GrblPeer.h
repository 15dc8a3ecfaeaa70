#pragma once
// Real GRBL firmware for tests: the firmware's own sources compiled for the host by grbl-sim,
// behind a pseudo-terminal with a real board's serial timing (see the peer folder's README).
// The CTest fixture "grbl_peer" builds each version once into the build folder; every test
// starts its own copy in a fresh folder and stops it when the GrblPeer goes.
//
//   GRBL_PEER_REQUIRED("1.1h");             // skipped (failed under CI) without the peer folder
//   GrblPeer peer("1.1h", {.speed = 10});
//   ASSERT_TRUE(peer.Running());
//   link.Open(peer.Port(), 115200);
//   GrblSerial direct(peer.Port());         // after the program closed the port
//   direct.Ask("$G");

#include <functional>
#include <string>
#include <vector>

struct GrblPeerOptions {
    double speed = 1;          // simulated time runs this many times real time (moves, dwells, the line)
    bool resetOnOpen = false;  // every open of the port restarts the firmware, like an Arduino's DTR
    int bootMs = 0;            // with resetOnOpen: the bootloader's time before the banner; 0: 1500 ms
    bool fastUart = false;     // no 115200-baud pacing
};

class GrblPeer {
public:
    // "1.1h" or "0.9j". Starts at once with factory settings; a failure to start fails the test.
    explicit GrblPeer(std::string version, GrblPeerOptions options = {});
    ~GrblPeer();
    GrblPeer(const GrblPeer&) = delete;
    GrblPeer& operator=(const GrblPeer&) = delete;

    bool Running() const { return m_Running; }
    // The port to open (a link to /dev/pts/N); the same path across restarts.
    const std::string& Port() const { return m_Port; }
    // The power cycles: the firmware starts again, with its stored settings or factory ones.
    bool Restart(bool keepEeprom);
    void Stop();
    // Freezes the line as a controller that stops running (its relay stopped by signal): what the
    // program sends waits, nothing comes back; thawing lets it all through in order.
    bool Freeze(bool on);
    // What the relay logged (opens, closes, restarts).
    std::string Log() const;

    // Why the peer cannot run here ("" when it can): its folder is missing.
    static std::string Missing();
    // Under CI the peer folder must be there: a missing one fails instead of skipping.
    static bool Required();

private:
    bool Start(bool keepEeprom);

    std::string m_Version;
    GrblPeerOptions m_Options;
    std::string m_Folder;
    std::string m_Port;
    bool m_Running = false;
};

// Skips the calling test (with the reason) where there is no peer; under CI fails it instead.
#define GRBL_PEER_REQUIRED()                                     \
    do {                                                         \
        const std::string grblPeerMissing_ = GrblPeer::Missing(); \
        if (!grblPeerMissing_.empty()) {                         \
            if (GrblPeer::Required())                            \
                FAIL() << grblPeerMissing_;                      \
            GTEST_SKIP() << grblPeerMissing_;                    \
        }                                                        \
    } while (0)

// A plain serial client for a test's own questions to a controller (the peer or the fake),
// independent of the program's link. It never resets the controller unless asked. Every wait
// ends at what the controller reports; the bound only keeps a silent controller from hanging
// the test, and fails it.
class GrblSerial {
public:
    explicit GrblSerial(const std::string& port, int boundMs = 20000);
    ~GrblSerial();
    GrblSerial(const GrblSerial&) = delete;
    GrblSerial& operator=(const GrblSerial&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }
    // Sends the line (CR appended); its answer: every line up to and including "ok" or "error...".
    std::vector<std::string> Ask(const std::string& line);
    // Sends the bytes as they are: a real-time byte, or a line whose answer comes later (Answer).
    bool Send(const std::string& bytes) { return Write(bytes); }
    // The next answer without sending anything: 0.9 answers a line beyond its buffer twice, the
    // overflow and then the rest of the line.
    std::vector<std::string> Answer();
    // Sends '?'; the status report. The lines that came before it go to `before` when given.
    std::string Status(std::vector<std::string>* before = nullptr);
    // Queries the status until it is Idle; false when it is in alarm or the bound passed.
    bool WaitIdle();

    // The numbers after "name:" in a status report ("MPos", "WPos", "FS", "WCO").
    static std::vector<double> Field(const std::string& report, const std::string& name);
    // The state word of a status report: "Idle", "Run", "Hold:0"...
    static std::string State(const std::string& report);

private:
    bool Write(const std::string& bytes);
    // One line without its line end; false when the bound passed or the port failed.
    bool ReadLine(std::string& line);
    std::vector<std::string> ReadUntil(const std::function<bool(const std::string&)>& last, const std::string& what);

    int m_Fd = -1;
    int m_BoundMs;
    std::string m_Port;
    std::string m_Pending;
};
