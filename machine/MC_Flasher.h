#pragma once
// Writes a firmware image into the controller board through its serial bootloader with the system's
// avrdude, as a job of the machine (MC_Job): it holds the machine while the flasher has the port.
// No shell: the port and the image are single arguments, whatever they hold.

#include "MC_Job.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MC_Flasher : public MC_Job {
public:
    static constexpr uint32_t kTimeoutMs = 120000;  // a flasher still running then is killed

    explicit MC_Flasher(MC_MyGrbl& link);
    ~MC_Flasher() override;

    // avrdude's arguments for an Arduino Nano (ATmega328P) on the port.
    static std::vector<std::string> Arguments(const std::string& port, const std::string& image);

    // Copies the image to "firmware.hex" in a new private folder, so avrdude's "-U" never sees the
    // user's path (it splits at ':'); false for a file that cannot be read or is empty.
    bool CopyImage(const std::string& image);
    const std::string& ImageCopy() const { return m_Copy; }
    // Removes the copy and its folder.
    void RemoveCopy();

    // Holds the machine (no connection may open meanwhile) and runs the flasher on the job's
    // worker, after settleMs for a board whose port was just closed; end follows once the machine
    // is free again. False (nothing runs) while a job holds the machine.
    bool Start(std::vector<std::string> args, int settleMs, std::function<void()> end);
    // Runs the flasher to its end or the bound on the calling thread; its output goes to the log.
    // True for exit code 0.
    bool Run(const std::vector<std::string>& args);
    // How the last run went; read after its end.
    bool Succeeded() const { return m_Succeeded.load(); }
    bool TimedOut() const { return m_TimedOut.load(); }
    bool Started() const { return m_Started.load(); }

    uint32_t m_TimeoutMs = kTimeoutMs;

private:
    std::string m_Folder;
    std::string m_Copy;
    std::atomic<bool> m_Succeeded {false};
    std::atomic<bool> m_TimedOut {false};
    std::atomic<bool> m_Started {false};
};
