#pragma once
#include <cstddef>
#include <cstdint>

// RC4 stream cipher state; enciphering and deciphering are the same XOR with the keystream.
// No keystream bytes are dropped, so files written by older builds stay readable.
class XC_RC4 {
public:
    bool Init(const void *key, size_t length);
    bool Encrypt(void *buffer, size_t length);
    bool Decrypt(void *buffer, size_t length) { return Encrypt(buffer, length); }

private:
    uint32_t m_S[256] = {};
    uint32_t m_i = 0;
    uint32_t m_j = 0;
    bool m_Ready = false;
};
