#pragma once
#include <QApplication>

// The one QApplication of a widget test program, built at first use (the tests run offscreen).
inline QApplication &QtTestApp()
{
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down in the exit handlers crashes in its device list.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}
