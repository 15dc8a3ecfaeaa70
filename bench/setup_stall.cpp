// The longest stall of the user-interface thread while the set-up pages talk to a healthy fake
// controller: a 1 ms timer ticks on the event loop while Device Settings' Save, the GRBL list's
// Apply and its Reset run, and the widest gap between two ticks is printed for each (the click
// itself included), with the time until the outcome was shown. The goal is under 100 ms.
//   bench_setup_stall [rounds]

#include "BenchStall.h"
#include "FakeGrbl.h"
#include "FormDevice.h"
#include "FormGrblSettings.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "TempFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using Figures = StallFigures;

// Every action here gets the same 60 s limit to reach its finished state.
Figures Measure(const std::function<void()> &action, const std::function<bool()> &finished)
{
    return MeasureStall(action, finished, 60000);
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The Qt platform is set to offscreen only if the caller has not chosen one, so the pages run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // CORVANE_APP_DIR points at a fresh temporary folder before the settings are loaded.
    TempFolder folder;
    ::setenv("CORVANE_APP_DIR", folder.Path().c_str(), 1);
    g_KernelWork.Load();
    // Every message box is answered Yes. Confirmations containing "Are you sure?" are answered
    // silently, and all other texts are echoed to stderr.
    SetMessageAnswerer([](QMessageBox::Icon, const QString &, const QString &text) {
        if (!text.contains("Are you sure?"))
            std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return QMessageBox::Yes;
    });

    FakeGrbl grbl {FakeGrblOptions {}};
    // The link must open and the controller's settings must be read before the pages are built and
    // filled. If either fails, the program exits with 1.
    if (!g_MyGrbl.Open(grbl.SlavePath(), 115200) || !g_MyGrbl.ReadSettings()) {
        std::fprintf(stderr, "the fake controller did not connect\n");
        return 1;
    }
    auto device = std::make_unique<TForm_Device>();
    auto list = std::make_unique<TForm_GrblSettings>();
    // The global page pointers refer to these instances while they live and are cleared again
    // before the pages are destroyed.
    Form_Device = device.get();
    Form_GrblSettings = list.get();
    device->Init();
    list->Init();
    list->FillList();
    device->RefreshFromController();
    // Idle means neither page is exchanging and the controller is free. Waiting once with an empty
    // action keeps the start-up exchange out of the first measured action.
    auto idle = [&] { return !device->Exchanging() && !list->Exchanging() && g_MyGrbl.Status().IsFree(); };
    Measure([] {}, idle);

    // Returns the top-level row whose NumberRole data equals the given number, or nullptr when no
    // row matches.
    auto rowOf = [&](const char *number) -> QTreeWidgetItem * {
        for (int i = 0; i < list->ui.ListView_Grbl->topLevelItemCount(); ++i)
            if (list->ui.ListView_Grbl->topLevelItem(i)->data(0, TForm_GrblSettings::NumberRole).toString() == number)
                return list->ui.ListView_Grbl->topLevelItem(i);
        return nullptr;
    };
    const struct {
        const char *name;
        std::function<void()> click;
    } actions[] = {
        {"Device Settings Save",
         [&] {
             device->ui.Edit_Accel->setText("800");
             device->ui.Button_SaveSettings->click();
         }},
        {"GRBL settings Apply",
         [&] {
             // If row "110" is missing, Apply is still clicked without an edit.
             if (QTreeWidgetItem *row = rowOf("110"))
                 row->setText(0, "900");
             list->ui.Button_Apply->click();
         }},
        {"GRBL settings Reset", [&] { list->ui.Button_Reset->click(); }},
    };
    std::printf("user-interface thread stall against a healthy fake controller (%d rounds, goal < 100 ms)\n", rounds);
    // The worst stall and the longest time are maxima taken separately over the rounds, so they
    // may come from different rounds.
    for (const auto &a : actions) {
        Figures worst;
        for (int i = 0; i < rounds; ++i) {
            const Figures f = Measure(a.click, idle);
            worst.longestStallMs = std::max(worst.longestStallMs, f.longestStallMs);
            worst.doneMs = std::max(worst.doneMs, f.doneMs);
        }
        std::printf("%-22s longest stall %7.1f ms   outcome shown after %7.1f ms\n", a.name, worst.longestStallMs,
                    worst.doneMs);
    }
    Form_Device = nullptr;
    Form_GrblSettings = nullptr;
    list.reset();
    device.reset();
    SetMessageAnswerer({});
    g_MyGrbl.Disconnect();
    ::unsetenv("CORVANE_APP_DIR");
    return 0;
}
