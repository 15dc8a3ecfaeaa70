#pragma once
#include <QWidget>

class QLabel;

// The one top-level window that hosts every page. Pages live in lower libraries than the window,
// so they reach it through this interface; the window registers itself when it is built.
class FormHost
{
public:
    virtual ~FormHost() = default;

    virtual QWidget *HostWindow() = 0;      // the top-level window
    virtual QWidget *HostPanel() = 0;       // Panel_Work: every page's work panel is moved here
    virtual QLabel *GrblVersionLabel() = 0; // Label_GrblVer of the status bar
    virtual void SetStatusText() = 0;       // status line = version text and one blank

    static FormHost *Get();
    static void Set(FormHost *host);
};

// Moves a page's work panel into the host panel (once), fills the host with it and brings it to the front.
// Reparenting hides a widget, so it is shown again; pending events run before this returns.
void ShowInHost(QWidget *panel);
