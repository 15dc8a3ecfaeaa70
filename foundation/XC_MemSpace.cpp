/*
 * Owns one calloc'd block. Resize frees before it allocates, so old content never survives, and
 * the destructor frees the block through Resize(0).
 */
#include "XC_MemSpace.h"

#include <cstdlib>

XC_MemSpace::XC_MemSpace(size_t size, uint8_t kind)
{
    Resize(size, kind);
}

XC_MemSpace::~XC_MemSpace()
{
    Resize(0, 0);
}

void *XC_MemSpace::Resize(size_t size, uint8_t kind)
{
    std::free(m_Data);
    m_Data = nullptr;
    m_Size = 0;
    m_Kind = 0;
    // The upper bound keeps size + 2 from wrapping around.
    if (size == 0 || size > SIZE_MAX - 2)
        return nullptr;
    m_Data = static_cast<uint8_t *>(std::calloc(size + 2, 1));
    if (m_Data == nullptr)
        return nullptr;
    m_Size = size;
    m_Kind = kind;
    return m_Data;
}
