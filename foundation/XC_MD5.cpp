/*
 * Computes MD5 digests of a buffer, a string or a file as 32 uppercase hex characters in m_Digest.
 * Init resets the state, Update feeds bytes through 64-byte blocks into Transform, and Final pads
 * the input, appends the bit count and writes the digest. The constructor runs Init and then
 * Final, so a new object holds the digest of empty input.
 */
#include "XC_MD5.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotate amounts for each of the 64 steps, four per round repeated; they run from 4 to 23, so
// RotateLeft never shifts by 0 or 32.
constexpr int Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

} // namespace

XC_MD5::XC_MD5()
{
    Init();
    Final();
}

void XC_MD5::Init()
{
    m_State[0] = 0x67452301;
    m_State[1] = 0xefcdab89;
    m_State[2] = 0x98badcfe;
    m_State[3] = 0x10325476;
    m_Bits = 0;
    std::memset(m_Block, 0, sizeof m_Block);
}

void XC_MD5::Transform(const uint8_t block[64])
{
    uint32_t x[16];
    // The block is read as sixteen little-endian 32-bit words.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // g picks the message word each step uses; in the second round, step 17 uses word
            // (85+1)%16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + RotateLeft(a + f + K[i] + x[g], Shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
}

void XC_MD5::Update(const void *data, size_t length)
{
    if (data == nullptr)
        return;
    const auto *p = static_cast<const uint8_t *>(data);
    // used is the count of bytes already buffered, derived from the bit count before it grows:
    // with 60 buffered and 10 new bytes, 4 complete the block, which is transformed, and the other
    // 6 start a new one.
    size_t used = static_cast<size_t>((m_Bits >> 3) & 63);
    m_Bits += static_cast<uint64_t>(length) << 3;
    if (used > 0) {
        const size_t take = std::min(length, 64 - used);
        std::memcpy(m_Block + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64)
            return;
        Transform(m_Block);
    }
    for (; length >= 64; p += 64, length -= 64)
        Transform(p);
    if (length > 0)
        std::memcpy(m_Block, p, length);
}

void XC_MD5::Final()
{
    // The bit count is captured before padding, because each Update below adds to m_Bits.
    const uint64_t bits = m_Bits;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));
    static const uint8_t padding[64] = {0x80};
    const size_t used = static_cast<size_t>((bits >> 3) & 63);
    // Pads to 56 bytes modulo 64 so that the 8 length bytes end a block: 20 used gives 36 padding
    // bytes, 60 used gives 60 (128 in all).
    Update(padding, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);

    static const char hex[] = "0123456789ABCDEF";
    m_Digest.resize(32);
    for (int i = 0; i < 16; ++i) {
        // Each state word contributes its bytes low byte first.
        const uint8_t byte = static_cast<uint8_t>(m_State[i / 4] >> (8 * (i % 4)));
        m_Digest[2 * i] = hex[byte >> 4];
        m_Digest[2 * i + 1] = hex[byte & 15];
    }
}

bool XC_MD5::HashBuffer(const void *data, size_t length)
{
    // Null or empty input returns false without calling Init, so the previous digest stays.
    if (data == nullptr || length == 0)
        return false;
    Init();
    Update(data, length);
    Final();
    return true;
}

bool XC_MD5::HashString(const std::string &text)
{
    return HashBuffer(text.data(), text.size());
}

bool XC_MD5::HashFile(const std::string &path)
{
    // Init runs before the open, so a file that cannot be opened leaves the state reset while
    // m_Digest keeps the previous digest.
    Init();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t chunk[1024];
    ssize_t n;
    for (;;) {
        n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried; the loop ends on end of file (0) or on an
        // error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Update(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // A digest of part of the file must not pass for the file's digest.
    if (n < 0)
        return false;
    Final();
    return true;
}
