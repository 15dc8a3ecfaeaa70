#pragma once
// The connection controls of the "Print Picture" page: the port list, the baud box, Open/Close and
// the window's version label. The widgets stay in the page's form; this unit shows the program's
// session (MC_Session: the attempt, the port memory, the automatic open, a lost connection) on
// them and forwards their clicks to it. The page hears what it needs through OnStateChanged and
// OnConnected.

#include "MC_Session.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class MC_ConnectionControls : public QObject
{
    Q_OBJECT
public:
    struct Widgets {
        QWidget *page = nullptr;  // parent and title of the messages
        QComboBox *port = nullptr;
        QComboBox *baud = nullptr;
        QPushButton *open = nullptr;
        QCheckBox *weakLight = nullptr;  // checked: the weak light goes on again once connected
    };
    explicit MC_ConnectionControls(const Widgets &widgets, MC_Session &session = MC_Session::Get());
    // A connect attempt still running ends at its next wait step; the automatic open is called off.
    ~MC_ConnectionControls() override;

    // The translated texts and the baud box with the saved rate; after the page is translated.
    void Init();
    // Adds new ports to the list; the session closes a connection whose port is gone; when not
    // connected, selects the saved port and starts the automatic open.
    void ScanPorts();
    void FitPortList();
    // Open, or Close (a job holding the machine is stopped first, on the session's worker).
    void Button_OpenClick();
    void StartAutoOpen() { session.StartAutoOpen(); }
    // A connect or close attempt runs on the session's worker (until its result is shown).
    bool IsConnecting() const { return session.IsBusy(); }
    QString PortText() const;

    // What a new connection tells the page: whether the controller homes, and whether it is the
    // wall machine (which gets no settings read and no version shown).
    struct Connection {
        bool homing = false;
        bool wallDrawer = false;
    };
    // An attempt began or ended, or the link changed: the page's machine controls follow.
    std::function<void()> OnStateChanged;
    // A controller answered and was set up; before its answer or a refused setting is shown.
    std::function<void(const Connection &)> OnConnected;
    // The window's version label; none in a bare window.
    std::function<QLabel *()> VersionLabel;

    QTimer *Timer_AutoOpen = nullptr;  // the session's
    // Texts, translated by Init.
    QString openText, closeText, openingText, autoText, portErrorText, versionErrorText, lostText;

private:
    // The session changed: the open button, the version label and the page follow.
    void ShowSession();
    void SessionOpened(const MC_Session::Result &result);
    void SessionOpenFailed(const MC_Session::Result &result);
    void ShowVersion();
    // What the automatic open opens: the port and rate shown.
    MC_Session::Request Choice(bool quiet) const;

    Widgets ui;
    MC_Session &session;
};
