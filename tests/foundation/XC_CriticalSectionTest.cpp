/*
 * Checks that the critical section is re-entrant for its owner and that another thread gets it
 * only after the owner's last Unlock.
 */
#include "XC_CriticalSection.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(XC_CriticalSection, OwnerReentersAndOthersWaitForTheLastUnlock)
{
    XC_CriticalSection cs;
    std::atomic<bool> acquired{false};
    cs.Lock();
    cs.Lock();
    std::thread other([&] {
        cs.Lock();
        acquired = true;
        cs.Unlock();
    });
    cs.Unlock();
    // Gives the other thread time to try Lock; the check after it can only catch a fault if that
    // thread was scheduled meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired) << "one Unlock of two must keep the lock";
    cs.Unlock();
    EXPECT_TRUE(WaitFor([&] { return acquired.load(); }));
    // Joined last because the thread's lambda refers to cs and acquired on this stack.
    other.join();
}
