/*
 * Init keys the cipher, and Encrypt XORs buffers with a keystream that continues across calls. A
 * message split over several calls therefore gives the same bytes as one call.
 */
#include "XC_RC4.h"

#include <utility>

bool XC_RC4::Init(const void *key, size_t length)
{
    if (key == nullptr || length < 1)
        return false;
    const auto *k = static_cast<const uint8_t *>(key);
    for (uint32_t n = 0; n < 256; ++n)
        m_S[n] = n;
    uint32_t j = 0;
    size_t p = 0;
    // Key bytes are reused in a cycle: a 3-byte key feeds k[0], k[1], k[2], k[0], ... over the 256
    // swaps.
    for (uint32_t n = 0; n < 256; ++n) {
        j = (j + m_S[n] + k[p]) & 0xFF;
        std::swap(m_S[n], m_S[j]);
        if (++p == length)
            p = 0;
    }
    // Clearing the indices makes a second Init restart the keystream from its start.
    m_i = m_j = 0;
    m_Ready = true;
    return true;
}

bool XC_RC4::Encrypt(void *buffer, size_t length)
{
    if (!m_Ready || buffer == nullptr || length == 0)
        return false;
    auto *b = static_cast<uint8_t *>(buffer);
    for (size_t n = 0; n < length; ++n) {
        m_i = (m_i + 1) & 0xFF;
        m_j = (m_j + m_S[m_i]) & 0xFF;
        std::swap(m_S[m_i], m_S[m_j]);
        b[n] ^= static_cast<uint8_t>(m_S[(m_S[m_i] + m_S[m_j]) & 0xFF]);
    }
    return true;
}
