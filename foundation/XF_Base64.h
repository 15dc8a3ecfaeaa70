#pragma once

#include <cstddef>

// Base64 (RFC 4648 alphabet, "=" padding) with CR LF after every 64 characters and one at the end.
// Without an output buffer only the size needed is stored in *outLength. With one, *outLength must be at
// least that size; the text (no terminating zero) is written and its length stored. Gives 0, or -1 when
// the buffer is too small (then nothing is written and *outLength holds the size needed).
int XF_Base64Encode(const unsigned char* in, std::size_t inLength, char* out, std::size_t* outLength);
