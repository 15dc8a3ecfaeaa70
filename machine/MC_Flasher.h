#pragma once
// Writes a firmware image into the controller board through its serial bootloader with the system's
// avrdude. No shell: the port and the image are single arguments, whatever they hold.

#include <cstdint>
#include <string>
#include <vector>

class MC_Flasher {
public:
    static constexpr uint32_t kTimeoutMs = 120000;  // a flasher still running then is killed

    // avrdude's arguments for an Arduino Nano (ATmega328P) on the port.
    static std::vector<std::string> Arguments(const std::string& port, const std::string& image);

    // Copies the image to "firmware.hex" in a new private folder, so avrdude's "-U" never sees the
    // user's path (it splits at ':'); false for a file that cannot be read or is empty.
    bool CopyImage(const std::string& image);
    const std::string& ImageCopy() const { return m_Copy; }
    // Removes the copy and its folder.
    void RemoveCopy();

    // Runs the flasher to its end or the bound; its output goes to the log. True for exit code 0.
    bool Run(const std::vector<std::string>& args);
    bool TimedOut() const { return m_TimedOut; }
    bool Started() const { return m_Started; }

    uint32_t m_TimeoutMs = kTimeoutMs;

    ~MC_Flasher() { RemoveCopy(); }

private:
    std::string m_Folder;
    std::string m_Copy;
    bool m_TimedOut = false;
    bool m_Started = false;
};
