// The longest stall of the user-interface thread while each hand control of the Print Picture page
// runs against real GRBL 1.1h firmware (the peer, in real time): a 1 ms timer ticks on the event
// loop while X+ and X- jog the default step (the jog's closing G92 is answered only once the move
// has ended), Home is asked for (the peer has no homing switches: GRBL refuses "$H" and the job
// ends with its message), and the strong and the weak laser test are switched on and off. The
// widest gap between two ticks is printed for each (the click itself included), with the time
// until the page took the job's end. The goal is under 100 ms. Without the peer's folder it says
// so and ends (under CI=true that is a failure); the peer must have been built (ctest -L peer).
//   bench_hand_stall [rounds]

#include "BenchStall.h"
#include "FormWork.h"
#include "GrblPeer.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// The user's click that switches a laser test box on (or off), whatever it showed before.
void Switch(QCheckBox *box, bool on)
{
    {
        const QSignalBlocker block(box);
        box->setChecked(!on);
    }
    box->click();
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (const std::string missing = GrblPeer::Missing(); !missing.empty()) {
        std::printf("bench_hand_stall skipped: %s\n", missing.c_str());
        return GrblPeer::Required() ? 1 : 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TempFolder folder;
    ::setenv("CORVANE_APP_DIR", folder.Path().c_str(), 1);
    g_KernelWork.Load();
    SetMessageAnswerer([](QMessageBox::Icon, const QString &, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return QMessageBox::Ok;
    });

    GrblPeer peer("1.1h");
    if (!peer.Running()) {
        std::fprintf(stderr, "the GRBL 1.1h peer did not start (is it built? ctest -L peer)\n");
        return 1;
    }
    ::setenv("CORVANE_SERIAL_PORTS", peer.Port().c_str(), 1);
    auto page = std::make_unique<TForm_Work>();
    page->Init();
    page->ScanPorts();
    page->Timer_AutoOpen->stop();
    page->ui.ComboBox_Port->setCurrentIndex(0);
    page->Button_OpenClick();
    MeasureStall([] {}, [&] { return !page->IsConnecting(); }, 30000);
    if (!page->IsConnected()) {
        std::fprintf(stderr, "the page did not connect to the peer at %s\n", peer.Port().c_str());
        return 1;
    }
    g_KernelWork.SetValueInt("WeakValue", 2);
    auto done = [&] {
        return !page->handJob.IsRunning() && g_MyGrbl.Status().IsFree() && page->ui.Button_XA->isEnabled();
    };
    MeasureStall([] {}, done, 30000);

    const struct {
        const char *name;
        std::function<void()> click;
    } controls[] = {
        {"X+ (5 mm)", [&] { page->ui.Button_XA->click(); }},
        {"X- (5 mm)", [&] { page->ui.Button_XD->click(); }},
        {"Home", [&] { page->Button_HomeClick(); }},
        {"strong laser test on", [&] { Switch(page->ui.CheckBox_TestLarser, true); }},
        {"strong laser test off", [&] { Switch(page->ui.CheckBox_TestLarser, false); }},
        {"weak laser test on", [&] { Switch(page->ui.CheckBox_TestLarserWeek, true); }},
        {"weak laser test off", [&] { Switch(page->ui.CheckBox_TestLarserWeek, false); }},
    };
    std::printf("user-interface thread stall of the hand controls against GRBL 1.1h (%d rounds, goal < 100 ms)\n",
                rounds);
    for (const auto &c : controls) {
        StallFigures worst;
        for (int i = 0; i < rounds; ++i) {
            // The Home click starts a timer first: the job has started once the machine is taken.
            const StallFigures f = MeasureStall(
                c.click, [&] { return done() && !page->Timer_Home->isActive(); }, 120000);
            worst.longestStallMs = std::max(worst.longestStallMs, f.longestStallMs);
            worst.doneMs = std::max(worst.doneMs, f.doneMs);
        }
        std::printf("%-24s longest stall %7.1f ms   job ended after %8.1f ms\n", c.name, worst.longestStallMs,
                    worst.doneMs);
        std::fflush(stdout);
    }
    page->Button_OpenClick();
    MeasureStall([] {}, [&] { return !page->IsConnected(); }, 30000);
    page.reset();
    SetMessageAnswerer({});
    ::unsetenv("CORVANE_SERIAL_PORTS");
    ::unsetenv("CORVANE_APP_DIR");
    return 0;
}
