#pragma once
// A tap on a serial line for tests: the program opens Port(), the tap passes every byte both ways to
// the controller's port and notes when each byte from the program went out, so a test can tell when
// a realtime byte (a reset, a hold) was put on the wire.
//
//   LineTap tap(peer.Port());
//   link.Open(tap.Port(), 115200);
//   ...
//   auto at = tap.SentAt('\x18');

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LineTap {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineTap(const std::string& controllerPort);
    ~LineTap();
    LineTap(const LineTap&) = delete;
    LineTap& operator=(const LineTap&) = delete;

    // The program's end of the line (/dev/pts/N).
    const std::string& Port() const { return m_SlavePath; }
    // When the program sent `byte` for the nth time (1: the first); none while it has not.
    std::optional<Clock::time_point> SentAt(char byte, int nth = 1) const;
    // Every byte the program sent so far, in order.
    std::string Sent() const;
    // The "ok" lines the controller sent so far.
    int Answers() const;

private:
    void Run();

    int m_Master = -1;
    int m_Slave = -1;
    int m_Controller = -1;
    int m_Wake[2] = {-1, -1};
    std::string m_SlavePath;
    std::thread m_Thread;
    mutable std::mutex m_Mutex;
    std::vector<std::pair<char, Clock::time_point>> m_Sent;
    std::string m_Line;  // the controller's line being received
    int m_Answers = 0;
};
