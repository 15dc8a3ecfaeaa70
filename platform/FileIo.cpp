/*
 * Writes a whole buffer to a file descriptor, calling write again after interruptions and partial
 * writes.
 */
#include "FileIo.h"

#include <unistd.h>

#include <cerrno>

bool WriteAllBytes(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return also ends with false; otherwise the loop could spin without progress.
        if (n <= 0)
            return false;
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
