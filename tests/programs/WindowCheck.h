#pragma once
// What the window checks share: a tally of the checks, waits on the event loop, grabs of the main
// window, and the start of the program's main window in a folder of its own.
#include "FormMain.h"
#include "Forms.h"
#include "QtWait.h"
#include "Skin.h"
#include "TempFolder.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace window_check {

inline const char *g_Name = "window check"; // the prefix of every line printed
inline int g_Failures = 0;

inline void Check(bool ok, const char *what)
{
    std::printf("%s: %s %s\n", g_Name, ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok)
        ++g_Failures;
}

inline bool Until(const std::function<bool()> &condition, int boundMs) { return ProcessEventsUntil(condition, boundMs); }

inline void Pump(int ms)
{
    Until([] { return false; }, ms);
}

inline QImage Grab() { return Form_Main->windowHandle()->screen()->grabWindow(Form_Main->winId()).toImage(); }

// The program keeps its state beside itself: a folder of its own, with the thumbnails.
inline void UseAppFolder(const TempFolder &folder)
{
    ::setenv("CORVANE_APP_DIR", folder.Path().c_str(), 1);
    std::error_code ec;
    std::filesystem::copy(std::string(CORVANE_BINARY_DIR) + "/logo", folder.File("logo"), ec);
}

// The main window as the program shows it, numbers read and written with a point.
inline void ShowMainWindow(QApplication &app)
{
    std::setlocale(LC_NUMERIC, "C");
    ApplySkin(app);
    CreateForms();
    Form_Main->show();
}

} // namespace window_check
