#pragma once
#include <cstddef>
#include <cstdint>

// An owned block of bytes. Every non-empty block has two zero bytes behind its usable size, so a
// content without NUL also reads as a terminated 8-bit or 16-bit text.
class XC_MemSpace {
public:
    explicit XC_MemSpace(size_t size = 0, uint8_t kind = 0);
    ~XC_MemSpace();
    XC_MemSpace(const XC_MemSpace &) = delete;
    XC_MemSpace &operator=(const XC_MemSpace &) = delete;

    // Drops the old content. Size 0 or a failed allocation leaves the object empty and gives null;
    // otherwise size + 2 zeroed bytes. Kind 1 asked for virtual memory once; here every kind is heap.
    void *Resize(size_t size, uint8_t kind = 0);

    uint8_t *Data() { return m_Data; }
    const uint8_t *Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    uint8_t Kind() const { return m_Kind; }

private:
    uint8_t m_Kind = 0;
    uint8_t *m_Data = nullptr;
    size_t m_Size = 0;
};
