// A set-up page's exchange on a worker: the work holds the machine off the user-interface thread,
// the outcome comes back on it; a closing page cuts a long wait short and gets no outcome; the
// controller's refusals are told with the firmware's reason.
#include "MC_SetupWorker.h"

#include "LinkTestUtil.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <thread>

TEST(MC_SetupWorker, WorkHoldsTheMachineOnAnotherThreadAndDoneFollowsOnTheCallersThread)
{
    QtTestApp();
    Connected c;
    // Run gets two callbacks: the work, run on another thread while the link holds a Settings job,
    // and done, which gets the work's return value back on the calling thread.
    MC_SetupWorker worker(c.link);
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id workThread;
    bool workHeld = false, doneOnUi = false, freeAtDone = false;
    int result = 0;
    const auto start = worker.Run(
        [&] {
            workThread = std::this_thread::get_id();
            workHeld = c.link.Status().job == MC_JobKind::Settings && c.link.MayExchange();
            // Returning 7 on an ok and -1 otherwise keeps both outcomes apart from the 0 that
            // result starts at, which is what the wait below polls for.
            return MC_HasOkLine(c.link.SendSetting("$1=20")) ? 7 : -1;
        },
        [&](int value) {
            doneOnUi = std::this_thread::get_id() == ui;
            freeAtDone = c.link.Status().IsFree();
            result = value;
        });
    ASSERT_EQ(start, MC_SetupWorker::Start::Running);
    // The wait pumps this thread's events, the path by which done reaches the calling thread.
    ASSERT_TRUE(ProcessEventsUntil([&] { return result != 0; }, 10000));
    EXPECT_NE(workThread, ui);
    EXPECT_TRUE(workHeld);
    EXPECT_TRUE(doneOnUi);
    EXPECT_TRUE(freeAtDone) << "the machine is given back before the outcome is shown";
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(c.grbl.Setting(1), "20");
}

TEST(MC_SetupWorker, NothingRunsWhileAnotherJobHoldsTheMachineOrWithoutAConnection)
{
    QtTestApp();
    Connected c;
    MC_SetupWorker worker(c.link);
    bool ran = false;
    auto work = [&] {
        ran = true;
        return 0;
    };
    // A PictureBurn claim makes Run answer Busy without starting the work. The claim is released
    // before Disconnect, so the later Closed answer comes from the closed link alone.
    const MC_JobTicket burn = c.link.ClaimJob(MC_JobKind::PictureBurn);
    ASSERT_NE(burn, 0u);
    EXPECT_EQ(worker.Run(work, [](int) {}), MC_SetupWorker::Start::Busy);
    c.link.ReleaseJob(burn);
    c.link.Disconnect();
    EXPECT_EQ(worker.Run(work, [](int) {}), MC_SetupWorker::Start::Closed);
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(ran);
}

TEST(MC_SetupWorker, AClosingPageCutsALongWaitShortGivesTheMachineBackAndGetsNoOutcome)
{
    QtTestApp();
    Connected c;
    MC_GrblTiming timing = FastTiming();
    // A 60 s bound on a silent controller: SendSetting would block that long unless the worker's
    // destructor cuts the wait short.
    timing.settingBoundMs = 60000;
    c.link.SetTiming(timing);
    c.grbl.SetSilent(true);
    auto worker = std::make_unique<MC_SetupWorker>(c.link);
    // The work calls Stopping through this raw pointer; it stays valid because the destructor
    // joins the work before the object goes away.
    MC_SetupWorker *running = worker.get();  // alive until its destructor has joined the work
    std::atomic<bool> answered {true};
    bool done = false;
    ASSERT_EQ(worker->Run(
                  [&] {
                      answered = !c.link.SendSetting("$1=20").empty();
                      // What a page does after a line: a closing page sends no more.
                      return running->Stopping();
                  },
                  [&](bool) { done = true; }),
              MC_SetupWorker::Start::Running);
    // Once the controller has the line, the work is inside its wait when the worker is destroyed.
    ASSERT_TRUE(c.grbl.WaitForLine("$1=20", 5000));
    const auto start = std::chrono::steady_clock::now();
    // Destruction cuts the wait, so SendSetting returns empty and the job goes back to None. Even
    // after posted events are flushed, done is never called.
    worker.reset();
    EXPECT_LT(MsSince(start), 10000) << "the 60 s wait was cut, not run out";
    EXPECT_FALSE(answered);
    EXPECT_EQ(c.link.Status().job, MC_JobKind::None);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(MC_SetupWorker, RefusalReasonNamesGrbl11ErrorsAndKeepsOtherAnswersAsTheyCame)
{
    // Known GRBL 1.1 error numbers get their meaning in parentheses, even without a line ending.
    // Unknown numbers, 0.9's worded errors, alarms and an empty reply stay as they came, and a
    // leading [MSG:] line is left out of the reason.
    const struct {
        const char *reply, *reason;
    } cases[] = {
        {"error:2\r\n", "error:2 (bad number format)"},
        {"error:6\r\n", "error:6 (step pulse below 3 usec)"},
        {"error:38", "error:38 (tool number above the maximum)"},
        {"error:18\r\n", "error:18"},  // not used by 1.1
        {"error:99\r\n", "error:99"},
        {"error: Bad number format\r\n", "error: Bad number format"},  // 0.9
        {"[MSG:Check door]\r\nerror:8\r\n", "error:8 (not idle)"},
        {"ALARM:1\r\n", "ALARM:1"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MC_RefusalReason(c.reply), c.reason) << c.reply;
}
