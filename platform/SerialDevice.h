#pragma once
// A serial line on termios: raw 8N1, no flow control, exclusive, non-blocking.
// Works on USB serial bridges and on pseudo-terminals alike.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device exclusively (flock + TIOCEXCL) and sets the line up. On failure
    // the reason (with errno text) is put into *error when given.
    bool Open(const std::string& path, int baud, std::string* error = nullptr);
    // The errno of the last failed Open (EBUSY when another program holds the port), 0 after a success.
    int OpenErrno() const { return m_OpenErrno; }
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }

    // Writes all bytes, waiting (bounded) while the driver's queue is full. A lost
    // device closes the port.
    bool WriteAll(const void* data, size_t size);

    // Bytes in the input queue; -1 (and the port closed) once the device is gone.
    int BytesWaiting();

    // Reads what is there: >0 bytes read, 0 nothing yet, -1 the device is gone (closed).
    ssize_t ReadSome(void* buffer, size_t size);

    // Waits until input arrives, the device hangs up or timeoutMs pass (never spins).
    // True when something is to be read or the device went away.
    bool WaitReadable(int timeoutMs);

    // Termios speed constant for a baud rate; 0 when the rate is not supported.
    static unsigned SpeedFor(int baud);

private:
    int m_Fd = -1;
    int m_OpenErrno = 0;
};

}  // namespace platform
