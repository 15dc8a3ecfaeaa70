#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps after about 49.7 days,
// which unsigned differences of two readings do not notice.
uint32_t XF_GetTickCount();

using XF_TickSource = uint32_t (*)();

// A stopwatch on the tick count.
// Check(limit) is true only when strictly more than limit ms have passed since the last
// Reset; it then restarts the stopwatch and sets the timed-out flag, which stays set until
// the next Reset.
class XC_TimeOut
{
public:
    // The tick source is replaceable so the wrap and the exact limits can be tested.
    explicit XC_TimeOut(XF_TickSource tick = XF_GetTickCount);

    void Reset();
    bool Check(uint32_t limitMs);
    bool IsTimeOut() const { return m_TimeOut; }

private:
    XF_TickSource m_Tick;
    uint32_t m_StartTick = 0;
    bool m_TimeOut = false;
};
