#include "MC_PageWorker.h"

#include "QtTestApp.h"
#include "QtWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the first work until released.
struct Latch {
    void Wait()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
    }
    bool Entered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
};

} // namespace

// Requests that come while one runs: the last waiting one replaces the others, and only the newest
// result is handed over, on the owner's thread.
TEST(MC_PageWorker, TheNewestRequestWins)
{
    QtTestApp();
    MC_PageWorker worker;
    Latch latch;
    std::atomic<int> ran{0};
    std::vector<int> handed;
    std::thread::id handedOn;
    auto post = [&](int n) {
        return worker.Post(
            [&, n] {
                if (n == 1)
                    latch.Wait();
                ++ran;
                return n;
            },
            [&](int result) {
                handed.push_back(result);
                handedOn = std::this_thread::get_id();
            });
    };
    ASSERT_TRUE(post(1));
    ASSERT_TRUE(ProcessEventsUntil([&] { return latch.Entered(); }, 10000));
    ASSERT_TRUE(post(2));
    ASSERT_TRUE(post(3));
    EXPECT_TRUE(worker.Busy());
    latch.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !worker.Busy(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, std::vector<int>{3});
    EXPECT_EQ(ran.load(), 2) << "the request replaced before it started never ran";
    EXPECT_EQ(handedOn, std::this_thread::get_id());
}

// The worker goes while its work runs: the work ends, nothing is handed over, nothing leaks.
TEST(MC_PageWorker, GoingWhileWorkingDropsTheResult)
{
    QtTestApp();
    Latch latch;
    bool handed = false;
    {
        MC_PageWorker worker;
        worker.Post(
            [&] {
                latch.Wait();
                return std::vector<int>(1000, 1);
            },
            [&](std::vector<int>) { handed = true; });
        ASSERT_TRUE(ProcessEventsUntil([&] { return latch.Entered(); }, 10000));
        worker.Post([] { return std::vector<int>(); }, [&](std::vector<int>) { handed = true; });
        latch.Open();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(handed);
}

// A work that takes the stop flag is told when a newer request comes, and when the worker goes; the
// newer one starts with the flag clear. Neither needs a release to end.
TEST(MC_PageWorker, ANewerRequestOrGoingStopsTheRunningWork)
{
    QtTestApp();
    // Waits, bounded, for the flag; true when it was seen.
    auto waitForStop = [](const std::atomic<bool> &stop, std::atomic<bool> &entered) {
        entered = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return stop.load();
    };
    std::atomic<bool> firstIn{false}, secondIn{false}, secondStartedClear{false};
    std::vector<std::string> handed;
    bool firstSawStop = false;
    {
        MC_PageWorker worker;
        ASSERT_TRUE(worker.Post(
            [&](const std::atomic<bool> &stop) {
                firstSawStop = waitForStop(stop, firstIn);
                return std::string("first");
            },
            [&](std::string r) { handed.push_back(r); }));
        ASSERT_TRUE(ProcessEventsUntil([&] { return firstIn.load(); }, 10000));
        ASSERT_TRUE(worker.Post([&](const std::atomic<bool> &stop) {
            secondStartedClear = !stop.load();
            return std::string("second");
        },
                                [&](std::string r) { handed.push_back(r); }));
        ASSERT_TRUE(ProcessEventsUntil([&] { return !worker.Busy(); }, 30000));
        EXPECT_TRUE(firstSawStop);
        EXPECT_TRUE(secondStartedClear.load());
        EXPECT_EQ(handed, std::vector<std::string>{"second"});

        ASSERT_TRUE(worker.Post(
            [&](const std::atomic<bool> &stop) {
                waitForStop(stop, secondIn);
                return std::string("third");
            },
            [&](std::string r) { handed.push_back(r); }));
        ASSERT_TRUE(ProcessEventsUntil([&] { return secondIn.load(); }, 10000));
    } // the worker goes: the third work is stopped, not waited for 20 s
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, std::vector<std::string>{"second"});
}
