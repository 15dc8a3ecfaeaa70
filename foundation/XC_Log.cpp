#include "XC_Log.h"

#include "FileDescriptor.h"
#include "XC_ComputerInfo.h"
#include "XF_Path.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

XC_Log g_Log;

namespace {

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return local;
}

} // namespace

std::string XF_LogFileName(const std::string &programPath)
{
    size_t slash = programPath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = programPath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        return programPath + ".log";
    return programPath.substr(0, dot) + ".log";
}

std::string XC_Log::GetFileName()
{
    std::lock_guard<XC_CriticalSection> lock(m_Lock);
    return m_FileName;
}

void XC_Log::SetLocalTimeSource(LocalTimeSource source)
{
    std::lock_guard<XC_CriticalSection> lock(m_Lock);
    m_LocalTime = source;
}

// Opens the log for appending an entry, moving a full log aside and starting a new file
// with the header first. -1 when no file could be opened or the header not written.
int XC_Log::OpenForEntry()
{
    if (m_FileName.empty()) {
        std::string program = XF_GetAppPath();
        if (program.empty())
            return -1;
        m_FileName = XF_LogFileName(program);
    }
    int fd = open(m_FileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kSizeLimit) {
            const std::string more = m_FileName + ".more.log";
            // rename replaces an older .more.log in one step; when it fails we keep
            // appending to the full log rather than lose either file.
            if (rename(m_FileName.c_str(), more.c_str()) == 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    if (fd >= 0)
        return fd;

    fd = open(m_FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::string header = XC_ComputerInfo().HeaderText();
    if (!platform::WriteAll(fd, header.data(), header.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool XC_Log::Write(const char *text, int length)
{
    std::lock_guard<XC_CriticalSection> lock(m_Lock);
    int fd = OpenForEntry();
    if (fd < 0)
        return false;
    bool ok = true;
    if (text && length > 0) {
        std::tm t = m_LocalTime ? m_LocalTime() : LocalNow();
        char stamp[64];
        int n = std::snprintf(stamp, sizeof stamp, "\r\n%04d-%02d-%02d %02d:%02d:%02d >> ", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        std::string entry(stamp, static_cast<size_t>(n));
        entry.append(text, static_cast<size_t>(length));
        // One write per entry, so a reader never sees a stamp without its text.
        ok = platform::WriteAll(fd, entry.data(), entry.size());
    }
    close(fd);
    return ok;
}

bool XC_Log::Printf(const char *format, ...)
{
    if (!format)
        return false;
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    bool result = false;
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        result = Write(small, n);
    } else if (n > 0) {
        // Long entries are written whole, never dropped.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        result = Write(big.data(), n);
    }
    va_end(again);
    return result;
}
