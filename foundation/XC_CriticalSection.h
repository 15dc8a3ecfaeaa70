#pragma once

#include <mutex>

// The program's one lock type. The owning thread may enter again while it holds the
// lock (each Lock needs its own Unlock); entering waits as long as needed.
// lock()/unlock() make it usable with std::lock_guard and std::unique_lock.
class XC_CriticalSection
{
public:
    XC_CriticalSection() = default;
    XC_CriticalSection(const XC_CriticalSection &) = delete;
    XC_CriticalSection &operator=(const XC_CriticalSection &) = delete;

    void Lock() { m_Mutex.lock(); }
    void Unlock() { m_Mutex.unlock(); }

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};
