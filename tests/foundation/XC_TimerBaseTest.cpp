/*
 * Tests XC_TimerBase, which calls a subclass's Run on its own thread every m_Interval
 * milliseconds. The tests cover the gap between runs, Stop from inside a run, and Start after Stop
 * reusing the same thread. They also cover Terminate waiting for a busy run, refusing on the
 * worker's own thread and being followed by a new thread on the next Start, as well as concurrent
 * Starts. JobWorker and BusyOwner follow the rule that Terminate runs before any member used by
 * Run is destroyed. Data shared between job and test is guarded by a mutex or atomics, and WaitFor
 * is given a predicate and optionally a time limit.
 */
#include "XC_TimerBase.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// A worker whose job is a function; it terminates in its own destructor as every worker must.
class JobWorker : public XC_TimerBase
{
public:
    explicit JobWorker(std::function<void(JobWorker &)> job) : m_Job(std::move(job)) {}
    // By the time the base destructor runs, m_Job is destroyed and the derived Run override no
    // longer applies. Terminating here stops the thread while both are still whole.
    ~JobWorker() override { Terminate(); }

protected:
    void Run() override { m_Job(*this); }

private:
    std::function<void(JobWorker &)> m_Job;
};

// gettid gives the kernel thread id, which the tests compare to tell threads apart.
pid_t ThreadTid() { return gettid(); }

} // namespace

TEST(XC_TimerBase, RunsAtItsIntervalOnItsOwnThread)
{
    std::mutex m;
    std::vector<std::pair<steady_clock::time_point, steady_clock::time_point>> runs;
    std::atomic<pid_t> tid{0};
    // Each run records its start and end times, and the third run stops the worker.
    JobWorker worker([&](JobWorker &self) {
        auto begin = steady_clock::now();
        tid = ThreadTid();
        std::lock_guard<std::mutex> lock(m);
        runs.emplace_back(begin, steady_clock::now());
        if (runs.size() == 3)
            self.Stop();
    });
    // The interval is in milliseconds and is set before Start.
    worker.m_Interval = 100;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return worker.GetRunCount() == 3; }));
    EXPECT_NE(tid.load(), ThreadTid());
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i].first - runs[i - 1].second, 100ms) << "pause before run " << i;
}

TEST(XC_TimerBase, JobThatStopsItselfRunsOnceAndRestartsOnTheSameThread)
{
    std::atomic<int> runs{0};
    std::mutex m;
    std::vector<pid_t> tids;
    JobWorker worker([&](JobWorker &self) {
        {
            std::lock_guard<std::mutex> lock(m);
            tids.push_back(ThreadTid());
        }
        ++runs;
        // Stopping from inside the job leaves the thread alive but idle.
        self.Stop();
    });
    worker.m_Interval = 50;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
    EXPECT_FALSE(worker.IsEnabled());
    // Disabled: the thread only polls; no further run may come.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(runs, 1);

    // Start after Stop resumes the existing thread; the two recorded thread ids are compared
    // below.
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return runs == 2; }, 2s));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(tids.size(), 2u);
    EXPECT_EQ(tids[0], tids[1]);
}

TEST(XC_TimerBase, TerminateWaitsForABusyRunAndLaterStartMakesANewThread)
{
    std::atomic<bool> inRun{false}, runReturned{false};
    std::atomic<int> runs{0};
    std::atomic<pid_t> tid{0};
    JobWorker worker([&](JobWorker &) {
        tid = ThreadTid();
        // The flag is cleared at the start of each run, so it reads true only once the current run
        // has returned.
        runReturned = false;
        inRun = true;
        std::this_thread::sleep_for(200ms);
        ++runs;
        runReturned = true;
    });
    worker.m_Interval = 10;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return inRun.load(); }));
    pid_t first = tid;
    // Terminate is called while the job sleeps 200 ms and returns only after that run has
    // returned.
    EXPECT_TRUE(worker.Terminate());
    EXPECT_TRUE(runReturned);
    EXPECT_FALSE(worker.IsEnabled());
    // Terminate sets the run count back to 0 and disables the worker.
    EXPECT_EQ(worker.GetRunCount(), 0u);
    EXPECT_EQ(worker.m_Interval, 10) << "the interval survives Terminate";
    int after = runs;
    // 100 ms is ten intervals, enough for further runs if the thread were still alive.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs, after) << "no run after Terminate";

    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return runs > after; }));
    // Start after Terminate creates a new thread.
    EXPECT_NE(tid.load(), first);
}

TEST(XC_TimerBase, TerminateWakesALongIntervalAndThePollAtOnce)
{
    // The 60000 ms interval and the idle poll after Stop are both waits that Terminate has to cut
    // short; 5 s is far below the 60 s wait.
    for (int32_t interval : {60000, 0}) {
        std::atomic<int> runs{0};
        JobWorker worker([&](JobWorker &self) {
            ++runs;
            if (interval == 0)
                self.Stop(); // then the thread sits in its 80 ms poll
        });
        worker.m_Interval = interval;
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
        auto begin = steady_clock::now();
        EXPECT_TRUE(worker.Terminate());
        EXPECT_LT(steady_clock::now() - begin, 5s) << "interval " << interval;
    }
}

TEST(XC_TimerBase, TerminateIsRefusedOnTheWorkersOwnThreadAndHarmlessWhenNeverStarted)
{
    JobWorker idle([](JobWorker &) {});
    // Terminate on a worker that never started succeeds.
    EXPECT_TRUE(idle.Terminate());

    std::atomic<int> result{-1};
    JobWorker worker([&](JobWorker &self) {
        // Terminate from inside Run returns false; the following Stop leaves the thread idle until
        // the destructor's Terminate.
        result = self.Terminate() ? 1 : 0;
        self.Stop();
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return result != -1; }));
    EXPECT_EQ(result, 0);
}

TEST(XC_TimerBase, SimultaneousStartsMakeOneThread)
{
    std::mutex m;
    std::set<pid_t> tids;
    std::atomic<int> runs{0};
    JobWorker worker([&](JobWorker &) {
        std::lock_guard<std::mutex> lock(m);
        tids.insert(ThreadTid());
        ++runs;
    });
    // A 1 ms interval makes the 20 runs come quickly.
    worker.m_Interval = 1;
    std::atomic<bool> go{false};
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&] {
            // Each starter spins on go, so all eight call Start at nearly the same moment.
            while (!go) {
            }
            worker.Start();
        });
    go = true;
    for (auto &t : starters)
        t.join();
    ASSERT_TRUE(WaitFor([&] { return runs >= 20; }));
    worker.Terminate();
    std::lock_guard<std::mutex> lock(m);
    // Only one thread id was seen across every run, despite eight Start calls.
    EXPECT_EQ(tids.size(), 1u);
}

// The way pages hold workers: the worker is a member whose job uses the owner's other
// members; the owner terminates its worker before those members go away.
namespace {
// The owner's destructor body calls Terminate before any member is destroyed, so Job never touches
// m_Data after it is gone.
class BusyOwner
{
public:
    class MC_TimerJob : public XC_TimerBase
    {
    public:
        ~MC_TimerJob() override { Terminate(); }
        // Set by the owner; while it is null, Run does nothing.
        BusyOwner *m_Owner = nullptr;

    protected:
        void Run() override
        {
            if (m_Owner)
                m_Owner->Job();
        }
    };

    BusyOwner()
    {
        m_Timer.m_Owner = this;
        // An interval of 0 runs Job back to back.
        m_Timer.m_Interval = 0;
    }
    ~BusyOwner() { m_Timer.Terminate(); }

    // Each Job takes about 50 ms of 1 ms sleeps while filling m_Data, which leaves a wide window
    // for destruction to begin during a run.
    void Job()
    {
        m_Busy = true;
        for (int i = 0; i < 50; ++i) {
            m_Data.push_back(i);
            std::this_thread::sleep_for(1ms);
        }
        m_Data.clear();
    }

    std::atomic<bool> m_Busy{false};
    std::vector<int> m_Data;
    MC_TimerJob m_Timer;
};
} // namespace

TEST(XC_TimerBase, DestroyingAnOwnerWhileItsJobRunsIsSafe)
{
    for (int i = 0; i < 5; ++i) {
        auto owner = std::make_unique<BusyOwner>();
        ASSERT_TRUE(owner->m_Timer.Start());
        // The owner is destroyed only after a run is under way, so Terminate has to wait for Job
        // to finish.
        ASSERT_TRUE(WaitFor([&] { return owner->m_Busy.load(); }));
        owner.reset();
    }
}
