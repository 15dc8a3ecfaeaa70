#pragma once

#include "XC_CriticalSection.h"

#include <cstdint>
#include <ctime>
#include <string>

// The program's log file beside the program: "<program file name without its
// extension>.log". Every entry is "\r\n%04d-%02d-%02d %02d:%02d:%02d >> " (local time)
// followed by its text exactly; a new file begins with the computer-facts header
// (XC_ComputerInfo). The file is opened and closed for every entry. When it holds more
// than 8 MiB before an entry, it is moved to "<log>.more.log" (replacing an older one) and
// a new file is started; when that move fails, the entries go on into the old file.
// Any thread may log; whole entries never interleave.
class XC_Log
{
public:
    using LocalTimeSource = std::tm (*)();

    // One entry. A null text or a length of 0 or less writes no entry but still creates or
    // moves the file, and gives true. False when the entry could not be written whole.
    bool Write(const char *text, int length);
    bool Write(const std::string &text) { return Write(text.data(), static_cast<int>(text.size())); }
    // printf rules. False, touching no file, when the text formats to nothing. Never pass
    // outside text (controller replies, file names) as the format: Printf("%s", text).
    bool Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // The file in use; empty before the first entry. Fixed by the first entry.
    std::string GetFileName();

    // For tests: where local time comes from (default: the clock through localtime_r).
    void SetLocalTimeSource(LocalTimeSource source);

    static constexpr uint64_t kSizeLimit = 8ull * 1024 * 1024;

private:
    int OpenForEntry();

    XC_CriticalSection m_Lock;
    std::string m_FileName;
    LocalTimeSource m_LocalTime = nullptr;
};

extern XC_Log g_Log;

// The log's name for a program file: the extension of the file name (never a dot in a
// folder name, nor the leading dot of a hidden name) replaced by ".log", or ".log"
// appended when the name has none.
std::string XF_LogFileName(const std::string &programPath);
