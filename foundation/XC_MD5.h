#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// MD5 digest (RFC 1321) held as 32 upper-case hexadecimal digits. A new object holds the digest
// of empty input; a failed hash leaves the previous digest in place.
class XC_MD5 {
public:
    XC_MD5();

    void Init(); // starts a new digest; the digest text stays as it was
    void Update(const void *data, size_t length);
    void Final();

    bool HashBuffer(const void *data, size_t length); // false for length 0
    bool HashString(const std::string &text);         // false for an empty text
    bool HashFile(const std::string &path);           // false when the file cannot be opened or read

    const std::string &DigestText() const { return m_Digest; }

private:
    void Transform(const uint8_t block[64]);

    std::string m_Digest;
    uint8_t m_Block[64] = {};
    uint64_t m_Bits = 0;
    uint32_t m_State[4] = {};
};
