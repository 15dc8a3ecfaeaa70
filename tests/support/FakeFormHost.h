#pragma once

#include "FormHost.h"

#include <QLabel>
#include <QWidget>

// A bare main window for page tests: pages are hosted in `panel` inside `window`.
class FakeFormHost : public FormHost
{
public:
    QWidget window;
    QWidget *panel = new QWidget(&window);
    QWidget *HostWindow() override { return &window; }
    QWidget *HostPanel() override { return panel; }
    QLabel *GrblVersionLabel() override { return nullptr; }
    void SetStatusText() override {}
};
