// The connection's life without a window: the attempt and the controller's set-up before the link
// says connected, the port and rate remembered and opened again by themselves, a lost port as the
// session's state, and Close (also under a job) leaving no version behind.
#include "MC_Session.h"

#include "LinkTestUtil.h"
#include "MC_Job.h"
#include "MC_KernelWork.h"
#include "MC_OpenFailure.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "XF_Text.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

namespace {

// A session on a private link, with the settings store in a private program folder.
struct Rig {
    Rig()
    {
        QtTestApp();
        link.SetTiming(FastTiming());
        QObject::connect(&session, &MC_Session::Opened, [this](const MC_Session::Result &r) { opened = r; });
        QObject::connect(&session, &MC_Session::OpenFailed, [this](const MC_Session::Result &r) { failed = r; });
        QObject::connect(&session, &MC_Session::Changed, [this] { phases.push_back(session.State()); });
    }
    ~Rig() { link.Disconnect(); }
    bool Open(const std::string &port, const std::string &baud = "Auto", bool weakLight = false)
    {
        opened.reset();
        failed.reset();
        if (!session.Open({port, baud, "Auto", false, weakLight}))
            return false;
        return ProcessEventsUntil([&] { return !session.IsBusy(); }, 10000) && opened.has_value();
    }
    bool Settle()
    {
        return ProcessEventsUntil([&] { return !session.IsBusy(); }, 10000);
    }
    AppFolder app;
    MC_MyGrbl link;
    MC_Session session {link};
    std::optional<MC_Session::Result> opened, failed;
    std::vector<MC_Session::Phase> phases;
};

// A job that holds the machine until it is stopped, then ends as every job does.
class HoldingJob : public MC_Job {
public:
    using MC_Job::MC_Job;
    ~HoldingJob() override { Join(); }
    bool Start()
    {
        return Launch(MC_JobKind::NCJob, [this] {
            while (Nap(5)) {
            }
            CloseOut(Ending(), "");
        });
    }
};

} // namespace

TEST(MC_Session, TheControllerIsSetUpBeforeTheLinkSaysConnected)
{
    struct Case {
        const char *name;
        FakeGrblOptions options;
        bool weakLight;
        std::vector<std::string> setUp;
        std::string version;
        bool homing, wall;
    };
    const Case cases[] = {
        {"1.1h", {}, false, {"$$", "$I", "G92 x0 y0 z0", "$32=0"}, "Grbl 1.1h", false, false},
        {"weak light", {}, true, {"$$", "$I", "G92 x0 y0 z0", "$32=0", "M3 S2"}, "Grbl 1.1h", false, false},
        {"0.9j: no laser mode", {.firmware = GrblFirmware::Grbl09}, false, {"$$", "G92 x0 y0 z0"}, "Grbl 0.9j", false,
         false},
        {"homing: unlocked first", {.homing = true}, false, {"$X", "$$", "$I", "G92 x0 y0 z0", "$32=0"}, "Grbl 1.1h", true,
         false},
        {"wall machine: its answer, no version", {.firmware = GrblFirmware::WallDrawer}, false, {"G92 x0 y0 z0", "+"}, "", false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrbl grbl(c.options);
        Rig rig;
        g_KernelWork.SetValue("WeakValue", "2");
        // Another thread claims the machine as soon as it may: by then the whole set-up is on the wire.
        std::vector<std::string> atClaim;
        std::thread claimer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                if (const MC_JobTicket t = rig.link.ClaimJob(MC_JobKind::Settings)) {
                    atClaim = NonEmptyLines(grbl);
                    rig.link.ReleaseJob(t);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const bool opened = rig.Open(grbl.SlavePath(), "Auto", c.weakLight);
        claimer.join();
        ASSERT_TRUE(opened);
        EXPECT_EQ(atClaim, c.setUp);
        EXPECT_EQ(rig.opened->homing, c.homing);
        EXPECT_EQ(rig.opened->wallDrawer, c.wall);
        EXPECT_EQ(rig.session.VersionText(), c.version);
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Open);
        EXPECT_EQ(rig.phases.front(), MC_Session::Phase::Opening) << "the attempt is shown before it ends";
    }
}

// A board that shows its own start-up banner (a reset by DTR) is taken at it, before or while the
// link would reset it, and the controller is set up on the banner it answered last.
TEST(MC_Session, ABoardThatResetsOnOpenIsSetUpAfterItsOwnBanner)
{
    for (int bootMs : {50, 300, 600}) {
        SCOPED_TRACE("banner after " + std::to_string(bootMs) + " ms");
        FakeGrbl grbl({.bootBannerDelayMs = bootMs});
        Rig rig;
        MC_GrblTiming timing = FastTiming();
        timing.openSettleMs = 300;  // the link's reset may cross the board's own banner
        rig.link.SetTiming(timing);
        ASSERT_TRUE(rig.Open(grbl.SlavePath()));
        EXPECT_EQ(rig.session.VersionText(), "Grbl 1.1h");
        EXPECT_EQ(rig.opened->refused, "");
        EXPECT_FALSE(rig.link.Settings().empty()) << "the dump was read whole";
        EXPECT_EQ(rig.link.SendCommand("G90"), "ok\n") << "no banner is left to come";
    }
}

// Every attempt that does not connect is told, with what was found: the missing port, silence in
// the wait for a banner (its length named), an answer that is not GRBL's.
TEST(MC_Session, AFailedAttemptSaysWhy)
{
    struct Case {
        const char *name;
        std::optional<FakeGrblOptions> controller;  // none: no such port
        MC_OpenFault fault;
        const char *text;  // %s: the port
    };
    const Case cases[] = {
        {"no port", std::nullopt, MC_OpenFault::PortRefused, "The port %s does not exist. Is the laser device plugged in?"},
        {"silent", FakeGrblOptions {.silentBanner = true}, MC_OpenFault::Silent,
         "Nothing answered on the port %s within 1 seconds. Is the laser device switched on, and is it its port?"},
        {"not GRBL", FakeGrblOptions {.bannerOverride = "AT+OK\r\nREADY\r\n"}, MC_OpenFault::NotGrbl,
         "A device answered on the port %s, but no GRBL controller within 1 seconds. Is it the laser device's port?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeGrbl> grbl;
        if (c.controller)
            grbl.emplace(*c.controller);
        const std::string port = grbl ? grbl->SlavePath() : "/dev/corvane-no-such-port";
        Rig rig;
        EXPECT_FALSE(rig.Open(port, "115200"));
        ASSERT_TRUE(rig.failed.has_value());
        EXPECT_EQ(rig.failed->fault, c.fault);
        EXPECT_EQ(rig.failed->rate, "");
        EXPECT_EQ(MC_OpenFailureText(*rig.failed), XF_ReplaceAll(c.text, "%s", port));
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Closed);
    }
}

TEST(MC_Session, ThePortAndRateThatWorkedAreRememberedAndOpenedAgainByThemselves)
{
    FakeGrbl grbl({.baud = 9600});
    Rig rig;
    ASSERT_TRUE(rig.Open(grbl.SlavePath(), "115200"));
    EXPECT_EQ(rig.opened->rate, "9600") << "the other rates are tried after the chosen one";
    EXPECT_EQ(MC_Session::SavedPort(), grbl.SlavePath());
    EXPECT_EQ(MC_Session::SavedRate(), "9600");
    rig.session.Close();
    ASSERT_EQ(rig.session.State(), MC_Session::Phase::Closed);

    // Without a window the automatic open takes the saved port and rate, quietly.
    rig.opened.reset();
    rig.session.StartAutoOpen();
    ASSERT_TRUE(ProcessEventsUntil([&] { return rig.opened.has_value(); }, 10000));
    EXPECT_TRUE(rig.link.IsConnected());
    EXPECT_EQ(rig.opened->port, grbl.SlavePath());
    EXPECT_TRUE(rig.opened->quiet);
    rig.session.Close();

    // A computer's own port is never opened without the user, nor is a port that does not open remembered.
    g_KernelWork.SetValue("Com", "/dev/ttyS0");
    rig.phases.clear();
    rig.session.StartAutoOpen();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !rig.session.AutoOpenTimer()->isActive(); }, 5000));
    EXPECT_EQ(std::count(rig.phases.begin(), rig.phases.end(), MC_Session::Phase::Opening), 0) << "no attempt";
    EXPECT_FALSE(rig.Open("/dev/pts/nothing-here"));
    ASSERT_TRUE(rig.failed.has_value());
    EXPECT_EQ(rig.failed->openErrno, ENOENT);
    EXPECT_EQ(MC_Session::SavedPort(), "/dev/ttyS0");
    EXPECT_EQ(rig.session.State(), MC_Session::Phase::Closed);
}

TEST(MC_Session, ALostPortIsTheSessionsStateUntilTheNextOpen)
{
    for (bool atScan : {false, true}) {
        SCOPED_TRACE(atScan ? "gone at a scan" : "gone under a command");
        FakeGrbl grbl;
        Rig rig;
        ASSERT_TRUE(rig.Open(grbl.SlavePath()));
        ASSERT_EQ(rig.session.VersionText(), "Grbl 1.1h");
        grbl.Vanish();
        if (atScan) {
            rig.session.PortsFound({{"/dev/ttyUSB9", "USB-SERIAL CH340", false}});
        } else {
            rig.link.SendCommand("G90");
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return rig.session.State() == MC_Session::Phase::Lost; }, 5000));
        EXPECT_FALSE(rig.link.IsConnected());
        EXPECT_EQ(rig.session.VersionText(), "");
        EXPECT_FALSE(rig.session.LostReason().empty());
        if (atScan) {
            EXPECT_NE(rig.session.LostReason().find(grbl.SlavePath()), std::string::npos) << rig.session.LostReason();
        }

        FakeGrbl back;
        ASSERT_TRUE(rig.Open(back.SlavePath()));
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Open);
        EXPECT_EQ(rig.session.LostReason(), "");
        rig.session.PortsFound({{back.SlavePath(), "", true}});
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Open) << "its port is still there";
    }
}

TEST(MC_Session, CloseLeavesNoVersionAlsoWhenAJobHeldTheMachine)
{
    for (bool underJob : {false, true}) {
        SCOPED_TRACE(underJob ? "under a job" : "idle");
        FakeGrbl grbl;
        Rig rig;
        HoldingJob job(rig.link);
        ASSERT_TRUE(rig.Open(grbl.SlavePath()));
        ASSERT_EQ(rig.session.VersionText(), "Grbl 1.1h");
        if (underJob) {
            ASSERT_TRUE(job.Start());
        }
        rig.session.Close();
        if (underJob) {
            // The job's stop takes the controller's answers: it runs on the worker.
            EXPECT_EQ(rig.session.State(), MC_Session::Phase::Closing);
            ASSERT_TRUE(rig.Settle());
            EXPECT_EQ(grbl.CountRealtime('!'), 1) << "the job was stopped as the controller sees it";
            EXPECT_FALSE(job.IsRunning());
        }
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Closed);
        EXPECT_FALSE(rig.link.IsConnected());
        EXPECT_EQ(rig.session.VersionText(), "");
        QCoreApplication::sendPostedEvents();  // the link's own news of the close changes nothing
        EXPECT_EQ(rig.session.State(), MC_Session::Phase::Closed);
        EXPECT_EQ(rig.session.VersionText(), "");
    }
}
