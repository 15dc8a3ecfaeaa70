// The job base every exchange with the controller runs on: the claim and its worker, the end
// after the machine is free, the stop that cuts the link's waits, the checked send, how a body's
// end is judged and closed, and the pause that is held only when the job says so.
#include "MC_Job.h"

#include "LinkTestUtil.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string English(const char* text) { return text; }

// A job whose body the test gives; the base's worker tools are open to it.
class TestJob : public MC_Job {
public:
    using MC_Job::MC_Job;
    using MC_Job::Outcome;
    ~TestJob() override { Join(); }

    bool Start(std::function<void(TestJob&)> body, MC_JobKind kind = MC_JobKind::Settings)
    {
        return Launch(kind, [this, body = std::move(body)] { body(*this); },
                      [this] {
                          endFree = m_Link.Status().IsFree();
                          endRunning = IsRunning();
                          ++ends;
                      });
    }
    bool WaitEnd(int count = 1) { return WaitFor([&] { return ends.load() >= count; }); }

    using MC_Job::CloseOut;
    using MC_Job::Ending;
    using MC_Job::LinkLost;
    using MC_Job::Nap;
    using MC_Job::NoteHeld;
    using MC_Job::QueueChecked;
    using MC_Job::SendChecked;
    using MC_Job::Stopping;
    using MC_Job::TakeAnswers;

    MC_MyGrbl& Link() { return m_Link; }
    std::atomic<int> ends {0};
    std::atomic<bool> endFree {false}, endRunning {true};
};

} // namespace

TEST(MC_Job, TheBodyHoldsTheMachineOnItsOwnThreadAndTheEndFollowsItsRelease)
{
    Connected c;
    TestJob job(c.link);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    MC_JobKind heldAs = MC_JobKind::None;
    bool mayExchange = false;
    std::atomic<bool> go {false};
    ASSERT_TRUE(job.Start(
        [&](TestJob& j) {
            worker = std::this_thread::get_id();
            heldAs = c.link.Status().job;
            mayExchange = c.link.MayExchange();
            j.SendChecked("G90");
            while (!go.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        MC_JobKind::TextBurn));
    EXPECT_TRUE(job.IsRunning());
    EXPECT_FALSE(job.Start([](TestJob&) {})) << "one run at a time";
    EXPECT_FALSE(c.link.MayExchange()) << "the caller is not the job";
    go = true;
    ASSERT_TRUE(job.WaitEnd());
    EXPECT_NE(worker, caller);
    EXPECT_EQ(heldAs, MC_JobKind::TextBurn);
    EXPECT_TRUE(mayExchange);
    EXPECT_TRUE(job.endFree.load()) << "the machine is free before the end is told";
    EXPECT_FALSE(job.endRunning.load());
    EXPECT_EQ(NonEmptyLines(c.grbl), (std::vector<std::string> {"G90"}));

    // The next run starts from the end of the last one, on a new worker.
    ASSERT_TRUE(job.Start([](TestJob& j) { j.SendChecked("M5"); }));
    ASSERT_TRUE(job.WaitEnd(2));
    EXPECT_EQ(NonEmptyLines(c.grbl), (std::vector<std::string> {"G90", "M5"}));
}

TEST(MC_Job, NothingRunsWhileTheMachineIsHeldOrClosed)
{
    Connected c;
    TestJob job(c.link);
    bool ran = false;
    const MC_JobTicket other = c.link.ClaimJob(MC_JobKind::NCJob);
    ASSERT_NE(other, 0u);
    EXPECT_FALSE(job.Start([&](TestJob&) { ran = true; }));
    c.link.ReleaseJob(other);
    c.link.Disconnect();
    EXPECT_FALSE(job.Start([&](TestJob&) { ran = true; }));
    EXPECT_FALSE(job.IsRunning());
    EXPECT_FALSE(ran);
    EXPECT_EQ(job.ends.load(), 0);
    // The flash needs no connection.
    ASSERT_TRUE(job.Start([&](TestJob&) { ran = true; }, MC_JobKind::Firmware));
    ASSERT_TRUE(job.WaitEnd());
    EXPECT_TRUE(ran);
}

TEST(MC_Job, AStopCutsANapAndTheLinksWaitShortAndTheDestructorStopsARunningBody)
{
    Connected c;
    MC_GrblTiming timing = FastTiming();
    timing.replyBoundMs = 60000;
    c.link.SetTiming(timing);
    {
        TestJob job(c.link);
        std::atomic<bool> napped {true};
        ASSERT_TRUE(job.Start([&](TestJob& j) { napped = j.Nap(60000); }));
        const auto start = std::chrono::steady_clock::now();
        job.RequestStop();
        ASSERT_TRUE(job.WaitEnd());
        EXPECT_LT(MsSince(start), 5000);
        EXPECT_FALSE(napped.load());
    }
    c.grbl.SetSilent(true);
    std::string reply = "none yet";
    auto job = std::make_unique<TestJob>(c.link);
    TestJob* running = job.get();
    ASSERT_TRUE(job->Start([&](TestJob& j) {
        reply = j.SendChecked("G4 P1");
        reply += j.Stopping() ? " stopping" : "";
    }));
    ASSERT_TRUE(c.grbl.WaitForLine("G4 P1", 5000));
    const auto start = std::chrono::steady_clock::now();
    job.reset(); // the page goes while its job waits a minute for an answer
    EXPECT_LT(MsSince(start), 5000) << "the wait was cut, not run out";
    EXPECT_EQ(reply, " stopping");
    EXPECT_EQ(c.link.Status().job, MC_JobKind::None);
    (void)running;
}

TEST(MC_Job, EveryAnswerGoesThroughTheReportAndARefusalStopsTheJob)
{
    Connected c;
    TestJob job(c.link);
    std::vector<std::string> answered;
    bool stoppingAfterOk = true, stoppingAfterError = false, queuedTooLong = true, stoppingAfterRefusal = false;
    ASSERT_TRUE(job.Start([&](TestJob& j) {
        j.SendChecked("G90");
        stoppingAfterOk = j.Stopping();
        j.QueueChecked("G1 X1 F100");
        j.QueueChecked("G1 X1e3 F100"); // GRBL cannot read the exponent: error:20
        j.QueueChecked("G1 X2 F100");
        EXPECT_TRUE(WaitFor([&] { return j.Link().QueuePoll() == 0; }));
        j.TakeAnswers([&](const std::string& line) { answered.push_back(line); });
        stoppingAfterError = j.Stopping();
    }));
    ASSERT_TRUE(job.WaitEnd());
    EXPECT_FALSE(stoppingAfterOk);
    EXPECT_EQ(answered, (std::vector<std::string> {"G1 X1 F100", "G1 X1e3 F100", "G1 X2 F100"}));
    EXPECT_TRUE(stoppingAfterError);
    EXPECT_EQ(job.Report().FirstError(), "G1 X1e3 F100: error:20");
    EXPECT_NE(job.Report().Message(English).find("G1 X1e3 F100"), std::string::npos);

    // A line the link will not send at all (longer than the controller's buffer) is named too.
    ASSERT_TRUE(job.Start([&](TestJob& j) {
        queuedTooLong = j.QueueChecked("G1 X" + std::string(130, '1'));
        stoppingAfterRefusal = j.Stopping();
        j.SendChecked("G91 X"); // error:2
    }));
    ASSERT_TRUE(job.WaitEnd(2));
    EXPECT_FALSE(queuedTooLong);
    EXPECT_TRUE(stoppingAfterRefusal);
    EXPECT_EQ(job.Report().RefusedLine(), "G1 X" + std::string(130, '1'));
    EXPECT_EQ(job.Report().FirstError(), "G91 X: error:2") << "the last line's answer too";
}

// How a body ended, and what every job then does before its own end lines.
TEST(MC_Job, EachEndIsJudgedAndClosedAsTheControllerLeftIt)
{
    struct Case {
        const char* what;
        std::function<void(Connected&, TestJob&)> happen;  // on the worker, after a move is queued
        TestJob::Outcome outcome;
        bool more;                                // the job's own end lines may follow
        std::vector<std::string> after;           // lines sent by the close
        const char* message;                      // the start of what the user is told
    };
    const std::vector<Case> cases = {
        {"done", [](Connected&, TestJob&) {}, TestJob::Outcome::Done, true, {}, ""},
        {"stopped", [](Connected&, TestJob& j) { j.RequestStop(); }, TestJob::Outcome::Stopped, true, {"M5"}, ""},
        {"halted", [](Connected& c, TestJob& j) {
             c.grbl.Alarm(1);
             EXPECT_TRUE(WaitFor([&] {
                 j.Link().QueuePoll();
                 return j.LinkLost();
             }));
         },
         TestJob::Outcome::Halted, false, {}, "The controller stopped the job: ALARM:1"},
        {"lost", [](Connected& c, TestJob& j) {
             c.grbl.Vanish();
             EXPECT_TRUE(WaitFor([&] {
                 j.Link().QueuePoll();
                 return !j.Link().IsConnected();
             }));
         },
         TestJob::Outcome::Lost, false, {}, "The connection to the controller was lost ("},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c;
        TestJob job(c.link);
        TestJob::Outcome outcome {};
        bool more = !k.more;
        size_t before = 0;
        ASSERT_TRUE(job.Start([&](TestJob& j) {
            j.QueueChecked("G1 X5 F600");
            EXPECT_TRUE(c.grbl.WaitForLine("G1 X5 F600", 5000));
            k.happen(c, j);
            outcome = j.Ending();
            before = c.grbl.LineTexts().size();
            more = j.CloseOut(outcome, "7/40");
        }));
        ASSERT_TRUE(job.WaitEnd());
        EXPECT_EQ(outcome, k.outcome);
        EXPECT_EQ(more, k.more);
        std::vector<std::string> after;
        const auto lines = c.grbl.LineTexts();
        for (size_t i = before; i < lines.size(); ++i)
            if (!lines[i].empty())
                after.push_back(lines[i]);
        EXPECT_EQ(after, k.after);
        const std::string message = job.Report().Message(English);
        EXPECT_EQ(message.rfind(k.message, 0), 0u) << message;
        if (k.outcome == TestJob::Outcome::Lost) {
            EXPECT_NE(message.find("The job ended at line 7/40."), std::string::npos) << message;
        }
        if (k.outcome == TestJob::Outcome::Stopped) {
            EXPECT_EQ(c.grbl.CountRealtime('!'), 1) << "held first";
            EXPECT_EQ(c.grbl.CountRealtime('\x18'), 1) << "then reset";
        } else {
            EXPECT_EQ(c.grbl.CountRealtime('\x18'), 0);
        }
        EXPECT_EQ(c.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
    }
}

TEST(MC_Job, HeldIsTheJobsWordAndEndsWithTheRun)
{
    Connected c;
    TestJob job(c.link);
    std::vector<bool> events;  // the worker's, read after the end
    job.SetHeldEvent([&] { events.push_back(job.IsHeld()); });
    std::atomic<bool> go {false};
    ASSERT_TRUE(job.Start([&](TestJob& j) {
        while (!j.IsPaused())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        j.NoteHeld(true);
        j.NoteHeld(true); // no change, no event
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    job.SetPause(true);
    EXPECT_TRUE(job.IsPaused());
    ASSERT_TRUE(WaitFor([&] { return job.IsHeld(); }));
    go = true;
    ASSERT_TRUE(job.WaitEnd());
    EXPECT_FALSE(job.IsHeld()) << "nothing is held once the job ended";
    EXPECT_TRUE(job.IsPaused()) << "the page's pause stays until the next start";
    EXPECT_EQ(events, (std::vector<bool> {true, false}));
    ASSERT_TRUE(job.Start([](TestJob&) {}));
    EXPECT_FALSE(job.IsPaused());
    ASSERT_TRUE(job.WaitEnd(2));
}

// A line refused for the alarm lock moved nothing: the user is asked then, and once they unlock
// the body starts again from its first line; a second refusal ends it with the lock in words.
TEST(MC_Job, ALockMetAtTheFirstLineIsTheUsersToLiftAndTheBodyStartsAgain)
{
    Connected c;
    c.grbl.SetReplyFor("G0 X1", "error:9\r\n");
    TestJob job(c.link);
    std::vector<size_t> askedAfter;
    MC_Job::SetUnlockQuestion([&](bool, std::function<void(bool)> reply) {
        askedAfter.push_back(c.grbl.LineTexts().size());
        reply(true);
    });
    ASSERT_TRUE(job.Start([](TestJob& j) {
        if (j.SendChecked("G0 X1") == "ok\n")
            j.SendChecked("G0 X2");
        j.CloseOut(j.Ending(), {});
    }, MC_JobKind::NCJob));
    ASSERT_TRUE(job.WaitEnd());
    MC_Job::SetUnlockQuestion({});
    EXPECT_EQ(askedAfter, std::vector<size_t> {1}) << "asked once, after the refused line";
    EXPECT_EQ(c.grbl.LineTexts(), (std::vector<std::string> {"G0 X1", "$X", "G0 X1"}));
    EXPECT_EQ(c.grbl.CountRealtime('\x18'), 0) << "nothing to stop";
    EXPECT_EQ(job.Report().Message(English),
              std::string(MC_JobReport::kAlarmOriginText) + "\n" + MC_JobReport::kNotStartedText);
}
