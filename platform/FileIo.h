#pragma once

#include <cstddef>

// Writes every byte, going on after short writes and interruptions; false on an error.
bool WriteAllBytes(int fd, const void* data, std::size_t size);
