#include "MC_ConnectionControls.h"

#include "FormEvents.h"
#include "MC_HandControls.h"
#include "MC_JobReport.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_OpenFailure.h"
#include "MessageBox.h"
#include "XC_DebugTrace.h"
#include "XC_Language.h"
#include "XC_MyPort.h"
#include "XC_Xml.h"
#include "XF_Text.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

} // namespace

MC_ConnectionControls::MC_ConnectionControls(const Widgets &widgets) : ui(widgets)
{
    Timer_AutoOpen = new QTimer(this);
    Timer_AutoOpen->setObjectName("Timer_AutoOpen");
    Timer_AutoOpen->setInterval(500);
    openText = ui.open->text();
    connect(ui.open, &QPushButton::clicked, this, &MC_ConnectionControls::Button_OpenClick);
    connect(ui.port, &QComboBox::currentTextChanged, ui.port, &QWidget::setToolTip);
    connect(Timer_AutoOpen, &QTimer::timeout, this, &MC_ConnectionControls::Timer_AutoOpenTimer);
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, &MC_ConnectionControls::OnLinkChanged);
    UpdateOpenButton();
}

MC_ConnectionControls::~MC_ConnectionControls()
{
    // A connect attempt still running ends at its next wait step.
    g_MyGrbl.CancelConnect();
    timerConnect.Terminate();
}

void MC_ConnectionControls::Init()
{
    openText = ui.open->text();
    closeText = Tr("Close");
    portErrorText = Tr("Can not open port!");
    versionErrorText = Tr("Can not check grbl version! Is port right?");
    openingText = Tr("Opening %s ...");
    autoText = Tr("Auto");

    ui.baud->clear();
    ui.baud->addItems({autoText, "9600", "115200"});
    ui.baud->setCurrentIndex(0);
    const QString baud = QText(g_KernelWork.GetValue("BaudRate"));
    for (int i = 1; i < ui.baud->count(); ++i)
        if (ui.baud->itemText(i) == baud) {
            ui.baud->setCurrentIndex(i);
            break;
        }
}

QString MC_ConnectionControls::PortText() const { return ui.port->currentText(); }

void MC_ConnectionControls::StartAutoOpen() { SetTimerEnabled(Timer_AutoOpen, true); }

void MC_ConnectionControls::ScanPorts()
{
    g_DebugTrace.Print("OnDevChanged");
    XC_Xml rows;
    int n = EnumPorts(rows);
    if (n == 0) {
        const std::string name = g_MACHelper.FindPort();
        if (!name.empty()) {
            rows.SetRow(0, "PortName", name);
            n = 1;
        }
    }
    if (g_MyGrbl.Status().IsConnected()) {
        const std::string current = Text(ui.port->currentText());
        bool present = false;
        for (int i = 0; i < n && !present; ++i)
            present = rows.GetRow(i, "PortName") == current;
        if (!present)
            Button_OpenClick();
    }
    if (n <= 0)
        return;
    std::vector<MC_PortRow> found;
    for (int i = 0; i < n; ++i)
        found.push_back({rows.GetRow(i, "PortName"), rows.GetRow(i, "FriendName"),
                         rows.GetRow(i, "HardwareId") == "VIRTUAL\\SERIAL"});
    std::vector<std::string> listed;
    for (int i = 0; i < ui.port->count(); ++i)
        listed.push_back(Text(ui.port->itemText(i)));
    const std::vector<std::string> ports = MC_PortsToList(found, listed);
    // The new names go in around the listed ones, so the chosen entry keeps its place.
    size_t at = 0;
    for (int i = 0; i < int(ports.size()); ++i) {
        if (at < listed.size() && ports[i] == listed[at])
            ++at;
        else
            ui.port->insertItem(i, QText(ports[i]));
    }
    FitPortList();
    if (!g_MyGrbl.Status().IsConnected()) {
        const int saved = ui.port->findText(QText(g_KernelWork.GetValue("Com")), Qt::MatchExactly);
        if (saved >= 0)
            ui.port->setCurrentIndex(saved);
        else if (ui.port->count() > 0)
            ui.port->setCurrentIndex(0);
        StartAutoOpen();
    }
}

void MC_ConnectionControls::FitPortList()
{
    // Port paths share long prefixes (/dev/serial/by-id/usb-...): the list opens wide enough to show
    // each whole, and the box's tooltip holds the chosen one.
    QComboBox *box = ui.port;
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    const int scrollBar = box->view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    box->view()->setMinimumWidth(std::max(box->width(), widest + scrollBar + 16));
}

void MC_ConnectionControls::Timer_AutoOpenTimer()
{
    Timer_AutoOpen->stop();
    const QString port = ui.port->currentText();
    if (!MC_IsBuiltInPort(Text(port)) && !g_MyGrbl.Status().IsConnected()) {
        quietOpen = true;
        Button_OpenClick();
        quietOpen = false;
    }
}

void MC_ConnectionControls::Button_OpenClick()
{
    if (connecting)
        return;
    if (!g_MyGrbl.Status().IsConnected()) {
        const std::string port = Text(ui.port->currentText());
        std::string baud = Text(ui.baud->currentText());
        if (port.empty()) {
            if (!quietOpen)
                QMessageBox::information(ui.page, Tr("Notice"),
                                         Tr("No laser device was found. Check that it is plugged in and switched on, "
                                            "try another USB cable, and make sure you may use serial ports (the group "
                                            "\"dialout\")."));
            return;
        }
        // Under a compatibility layer the bridge's device file runs at 115200.
        if (g_MACHelper.m_IsMac && port[0] == '/')
            baud = "115200";
        connectPort = port;
        connectBaud = baud;
        connectAuto = Text(autoText);
        connectQuiet = quietOpen;
        connectWeakLight = ui.weakLight->isChecked();
        connecting = true;
        QString opening = openingText;
        ui.open->setText(opening.replace("%s", QText(port)));
        StateChanged();
        timerConnect.SetInterval(0);
        if (!timerConnect.Start()) {
            connecting = false;
            ui.open->setText(openText);
            StateChanged();
        }
        return;
    }
    // The link stops a running job as the controller sees it and writes its laser-off before the
    // port closes; that takes the controller's answers, so it runs on the connection's worker.
    ui.open->setEnabled(false);
    if (g_MyGrbl.Status().job != MC_JobKind::None) {
        connecting = true;
        connectClose = true;
        timerConnect.SetInterval(0);
        if (timerConnect.Start())
            return;
        connecting = false;
        connectClose = false;
    }
    g_MyGrbl.Disconnect();
    ui.open->setText(openText);
    StateChanged();
}

void MC_ConnectionControls::RunConnect()
{
    timerConnect.Stop();
    if (connectClose) {
        g_MyGrbl.Disconnect();
        QMetaObject::invokeMethod(
            this,
            [this] {
                connecting = false;
                connectClose = false;
                ui.open->setText(openText);
                StateChanged();
            },
            Qt::QueuedConnection);
        return;
    }
    ConnectResult r;
    r.port = connectPort;
    r.quiet = connectQuiet;
    const bool weakLight = connectWeakLight;
    // The whole sequence runs before the link says connected, so no job starts in between.
    r.rate = g_MyGrbl.OpenWithFallBack(connectPort, connectBaud, connectAuto, [&r, weakLight] {
        g_MyGrbl.ReadSettings();
        g_MyGrbl.SendCommand("G92 x0 y0 z0");
        g_MyGrbl.RefreshStatus();  // the origin just set, for a stop's reset to keep
        r.homing = g_MyGrbl.IsHomingEnabled();
        if (g_MyGrbl.IsWallDrawer()) {
            r.wallReply = g_MyGrbl.SendCommand("+");
            return;
        }
        // Outside G-code jobs the controller runs without laser mode.
        if (g_MyGrbl.LaserCapable())
            g_MyGrbl.SetLaserMode(false);
        g_MyGrbl.ClearSetting81();
        if (weakLight)
            g_MyGrbl.WeakLaserOn();
        r.refused = g_MyGrbl.TakeRefusedSetting();
    });
    r.openErrno = g_MyGrbl.OpenErrno();
    QMetaObject::invokeMethod(this, [this, r] { ConnectDone(r); }, Qt::QueuedConnection);
}

void MC_ConnectionControls::ConnectDone(const ConnectResult &r)
{
    connecting = false;
    if (r.rate.empty() || !g_MyGrbl.Status().IsConnected()) {
        ui.open->setText(openText);
        StateChanged();
        // The start-up open of a listed port stays quiet; the user's own click is told why.
        if (r.rate.empty() && !r.quiet)
            QMessageBox::warning(ui.page, Tr("Notice"), QText(MC_OpenFailureText(r.port, r.openErrno)));
        return;
    }
    ui.open->setText(closeText);
    g_KernelWork.SetValue("Com", r.port);
    g_KernelWork.SetValue("BaudRate", r.rate);
    if (ui.baud->currentText() != QText(r.rate)) {
        const int i = ui.baud->findText(QText(r.rate), Qt::MatchExactly);
        if (i >= 0)
            ui.baud->setCurrentIndex(i);
    }
    StateChanged();
    const bool wall = g_MyGrbl.IsWallDrawer();
    if (OnConnected)
        OnConnected({r.homing, wall});
    if (wall) {
        ShowMessage(ui.page, QMessageBox::Information, ui.page->windowTitle(), QText(r.wallReply));
        return;
    }
    SetVersionText(QText(g_MyGrbl.Version()));
    if (!r.refused.empty())
        ShowMessage(ui.page, QMessageBox::Warning, ui.page->windowTitle(),
                    QText(XF_ReplaceAll(g_Language.Translate(MC_JobReport::kSettingText), "%s", r.refused)));
}

void MC_ConnectionControls::OnLinkChanged()
{
    const MC_LinkStatus status = g_MyGrbl.Status();
    if (!connecting)
        ui.open->setText(status.IsConnected() ? closeText : openText);
    if (status.state == MC_LinkState::Disconnected && !connecting)
        SetVersionText({});
    // A port that went away, whatever its kind: the page is closed and can open it again.
    if (status.state == MC_LinkState::Lost)
        SetVersionText(QString::fromUtf8("\xEF\xBC\x81ReadFile"));
    UpdateOpenButton();
}

void MC_ConnectionControls::UpdateOpenButton()
{
    ui.open->setEnabled(!connecting && g_MyGrbl.Status().state != MC_LinkState::Connecting);
}

void MC_ConnectionControls::StateChanged()
{
    UpdateOpenButton();
    if (OnStateChanged)
        OnStateChanged();
}

void MC_ConnectionControls::SetVersionText(const QString &text)
{
    QLabel *label = VersionLabel ? VersionLabel() : nullptr;
    if (!label)
        return;
    if (text.isEmpty())
        label->clear();
    else
        label->setText(text);
}
