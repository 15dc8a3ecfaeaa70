#pragma once
// The connection controls of the "Print Picture" page: the port list, the baud box, Open/Close,
// the automatic open after a scan, and the window's version label. The widgets stay in the page's
// form; this unit gives them their behaviour and talks only to the link and the settings store.
// The page hears what it needs through OnStateChanged and OnConnected.

#include "XC_TimerBase.h"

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
    explicit MC_ConnectionControls(const Widgets &widgets);
    ~MC_ConnectionControls() override;

    // The translated texts and the baud box with the saved rate; after the page is translated.
    void Init();
    // Adds new ports to the list; closes a connection whose port is gone; when not connected,
    // selects the saved port and starts the automatic open.
    void ScanPorts();
    void FitPortList();
    // Open, or Close (a job holding the machine is stopped first, on the worker).
    void Button_OpenClick();
    void Timer_AutoOpenTimer();
    void StartAutoOpen();
    // A connect or close attempt runs on its worker (until its result is shown).
    bool IsConnecting() const { return connecting; }
    QString PortText() const;

    // What a new connection tells the page: whether the controller homes, and whether it is the
    // wall machine (which gets no settings read and no version shown).
    struct Connection {
        bool homing = false;
        bool wallDrawer = false;
    };
    // An attempt began or ended: the page's machine controls follow.
    std::function<void()> OnStateChanged;
    // A controller answered and was set up; before its answer or a refused setting is shown.
    std::function<void(const Connection &)> OnConnected;
    // The window's version label; none in a bare window.
    std::function<QLabel *()> VersionLabel;

    QTimer *Timer_AutoOpen = nullptr;
    // Texts, translated by Init.
    QString openText, closeText, openingText, autoText, portErrorText, versionErrorText;
    bool quietOpen = false;  // the start-up open: a failure is logged, not shown

private:
    // The connect attempt's worker: opens the port, reads the settings and sets the origin, so the
    // window never waits on the wire.
    class MC_TimerConnect : public XC_TimerBase
    {
    public:
        explicit MC_TimerConnect(MC_ConnectionControls *owner) : owner(owner) {}
        ~MC_TimerConnect() override { Terminate(); }

    protected:
        void Run() override { owner->RunConnect(); }

    private:
        MC_ConnectionControls *owner;
    };
    struct ConnectResult {
        std::string port, rate;  // rate "" when no rate connected
        bool homing = false;
        std::string wallReply;   // the wall machine's answer to "+"
        bool quiet = false;      // the start-up open: a failure is logged, not shown
        int openErrno = 0;       // why the port did not open
        std::string refused;     // a setting of the set-up the controller refused
    };
    void RunConnect();
    void ConnectDone(const ConnectResult &result);
    void OnLinkChanged();
    void UpdateOpenButton();
    // The open button follows the attempt and the link; the page hears of it.
    void StateChanged();
    void SetVersionText(const QString &text);

    Widgets ui;
    // Set on the user-interface thread before the worker starts, read by it.
    std::string connectPort, connectBaud, connectAuto;
    bool connectQuiet = false;
    bool connectWeakLight = false;
    bool connectClose = false;  // the worker closes the port after the job's stop
    bool connecting = false;
    MC_TimerConnect timerConnect{this};
};
