/*
 * The tick source is a plain function pointer; a null one falls back to the steady clock.
 */
#include "XC_TimeOut.h"

#include <chrono>

uint32_t XF_GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

XC_TimeOut::XC_TimeOut(XF_TickSource tick) : m_Tick(tick ? tick : XF_GetTickCount)
{
    Reset();
}

void XC_TimeOut::Reset()
{
    m_StartTick = m_Tick();
    m_TimeOut = false;
}

bool XC_TimeOut::Check(uint32_t limitMs)
{
    // Unsigned subtraction survives the wrap: start 0xFFFFFF00 and now 0x00000100 give 512.
    uint32_t elapsed = m_Tick() - m_StartTick;
    if (elapsed <= limitMs)
        return false;
    Reset();
    m_TimeOut = true;
    return true;
}
