#pragma once
// Small helpers for raw file descriptors.

#include <cstddef>

namespace platform {

// Writes all size bytes, going on after short writes and interruptions; false on an error.
bool WriteAll(int fd, const void *data, std::size_t size);

}  // namespace platform
