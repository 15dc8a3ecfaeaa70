/*
 * Shows the program's connection session on the page's port list, baud box, Open button and
 * version label, and passes the user's clicks to it. The constructor subscribes to the session's
 * Changed, Opened and OpenFailed signals and gives the session a callback that reads the chosen
 * port and rate for its automatic open. Init must follow the page's translation, because it reads
 * the translated texts and fills the baud box. ScanPorts merges newly found ports into the list
 * and, while disconnected, starts the automatic open. Each session change goes through
 * ShowSession, which sets the button, the version label and then calls the page's OnStateChanged.
 */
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

MC_ConnectionControls::MC_ConnectionControls(const Widgets &widgets, MC_Session &session)
    : ui(widgets), session(session)
{
    Timer_AutoOpen = session.AutoOpenTimer();
    // Read now so the ShowSession call below already has the Open label; Init reads it again after
    // translation.
    openText = ui.open->text();
    connect(ui.open, &QPushButton::clicked, this, &MC_ConnectionControls::Button_OpenClick);
    // The tooltip follows the chosen port, whose path may be wider than the box.
    connect(ui.port, &QComboBox::currentTextChanged, ui.port, &QWidget::setToolTip);
    connect(&session, &MC_Session::Changed, this, &MC_ConnectionControls::ShowSession);
    connect(&session, &MC_Session::Opened, this, &MC_ConnectionControls::SessionOpened);
    connect(&session, &MC_Session::OpenFailed, this, &MC_ConnectionControls::SessionOpenFailed);
    // Quiet, so a failed automatic open raises no message in SessionOpenFailed.
    session.AutoOpenChoice = [this] { return Choice(true); };
    ShowSession();
}

MC_ConnectionControls::~MC_ConnectionControls()
{
    // The boxes the automatic open reads go with the page, and nothing is shown on them any more.
    disconnect(&session, nullptr, this, nullptr);
    // The callback captures this object, so the session must not call it once the controls are
    // gone.
    session.AutoOpenChoice = nullptr;
    session.AutoOpenTimer()->stop();
    session.EndAttempt();
}

void MC_ConnectionControls::Init()
{
    openText = ui.open->text();
    closeText = Tr("Close");
    portErrorText = Tr("Can not open port!");
    versionErrorText = Tr("Can not check grbl version! Is port right?");
    openingText = Tr("Opening %s ...");
    autoText = Tr("Auto");
    lostText = Tr(MC_Session::kLostText);

    ui.baud->clear();
    // Entry 0 is the translated Auto; the saved rate is matched only against the numeric entries
    // from 1 on, and Auto stays chosen when none matches. A saved "115200" selects entry 2.
    ui.baud->addItems({autoText, "9600", "115200"});
    ui.baud->setCurrentIndex(0);
    const QString baud = QText(MC_Session::SavedRate());
    for (int i = 1; i < ui.baud->count(); ++i)
        if (ui.baud->itemText(i) == baud) {
            ui.baud->setCurrentIndex(i);
            break;
        }
    ShowSession();
}

QString MC_ConnectionControls::PortText() const { return ui.port->currentText(); }

void MC_ConnectionControls::ScanPorts()
{
    g_DebugTrace.Print("OnDevChanged");
    const std::vector<MC_PortRow> found = MC_Session::FindPorts();
    // The session hears of every scan, even an empty one; only the list is left as it is when
    // nothing is found.
    session.PortsFound(found);
    if (found.empty())
        return;
    std::vector<std::string> listed;
    for (int i = 0; i < ui.port->count(); ++i)
        listed.push_back(Text(ui.port->itemText(i)));
    const std::vector<std::string> ports = MC_PortsToList(found, listed);
    // The new names go in around the listed ones, so the chosen entry keeps its place.
    size_t at = 0;
    // ports walks in step with the listed names: an entry equal to the next listed one is already
    // there, any other is inserted at its own index. Listed [B], found [A, B, C]: A goes in at 0,
    // B matches, C goes in at 2, giving [A, B, C].
    for (int i = 0; i < int(ports.size()); ++i) {
        if (at < listed.size() && ports[i] == listed[at])
            ++at;
        else
            ui.port->insertItem(i, QText(ports[i]));
    }
    FitPortList();
    const MC_Session::Phase phase = session.State();
    // A connection that is open or being opened keeps its port choice; only a closed or lost
    // session gets the saved port, or the first entry, and a new automatic open.
    if (phase == MC_Session::Phase::Closed || phase == MC_Session::Phase::Lost) {
        const int saved = ui.port->findText(QText(MC_Session::SavedPort()), Qt::MatchExactly);
        if (saved >= 0)
            ui.port->setCurrentIndex(saved);
        else if (ui.port->count() > 0)
            ui.port->setCurrentIndex(0);
        session.StartAutoOpen();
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
    // Never narrower than the box itself; otherwise the widest entry plus the scroll bar's width
    // and 16 pixels.
    box->view()->setMinimumWidth(std::max(box->width(), widest + scrollBar + 16));
}

MC_Session::Request MC_ConnectionControls::Choice(bool quiet) const
{
    MC_Session::Request r;
    r.port = Text(ui.port->currentText());
    r.baud = Text(ui.baud->currentText());
    r.autoText = Text(autoText);
    r.quiet = quiet;
    r.weakLight = ui.weakLight->isChecked();
    return r;
}

void MC_ConnectionControls::Button_OpenClick()
{
    // Clicks during a running connect or close attempt are ignored.
    if (session.IsBusy())
        return;
    if (session.State() == MC_Session::Phase::Open) {
        // Stays disabled until the session's change runs ShowSession, which enables it again once
        // no attempt is running.
        ui.open->setEnabled(false);
        session.Close();
        return;
    }
    const MC_Session::Request request = Choice(false);
    // An empty port text means there is nothing to open; the user gets the checklist and no
    // attempt starts.
    if (request.port.empty()) {
        QMessageBox::information(ui.page, Tr("Notice"),
                                 Tr("No laser device was found. Check that it is plugged in and switched on, "
                                    "try another USB cable, and make sure you may use serial ports (the group "
                                    "\"dialout\")."));
        return;
    }
    session.Open(request);
}

void MC_ConnectionControls::SessionOpened(const MC_Session::Result &r)
{
    // The box follows the rate the session actually connected at, for example Auto replaced by
    // "115200"; a rate not in the list leaves the box unchanged.
    if (ui.baud->currentText() != QText(r.rate)) {
        const int i = ui.baud->findText(QText(r.rate), Qt::MatchExactly);
        if (i >= 0)
            ui.baud->setCurrentIndex(i);
    }
    // The page hears of the new connection before any message box is shown.
    if (OnConnected)
        OnConnected({r.homing, r.wallDrawer});
    // A wall machine's reply is shown instead, and the refused-setting warning is skipped.
    if (r.wallDrawer) {
        ShowMessage(ui.page, QMessageBox::Information, ui.page->windowTitle(), QText(r.wallReply));
        return;
    }
    if (!r.refused.empty())
        ShowMessage(ui.page, QMessageBox::Warning, ui.page->windowTitle(),
                    QText(XF_ReplaceAll(g_Language.Translate(MC_JobReport::kSettingText), "%s", r.refused)));
}

void MC_ConnectionControls::SessionOpenFailed(const MC_Session::Result &r)
{
    // The start-up open of a listed port stays quiet; the user's own click is told why.
    const std::string why = MC_OpenFailureText(r);
    // Only an attempt the user asked for is explained, and only when there is a reason to give.
    if (!r.quiet && !why.empty())
        QMessageBox::warning(ui.page, Tr("Notice"), QText(why));
}

void MC_ConnectionControls::ShowSession()
{
    const MC_Session::Phase phase = session.State();
    switch (phase) {
    case MC_Session::Phase::Opening: {
        // Copied, because replace works in place and the template must keep its %s for the next
        // attempt.
        QString opening = openingText;
        ui.open->setText(opening.replace("%s", QText(session.Port())));
        break;
    }
    case MC_Session::Phase::Open:
    case MC_Session::Phase::Closing:
        ui.open->setText(closeText);
        break;
    case MC_Session::Phase::Closed:
    case MC_Session::Phase::Lost:
        ui.open->setText(openText);
        break;
    }
    // Disabled while an attempt runs or the link is still connecting, so one click cannot start a
    // second attempt.
    ui.open->setEnabled(!session.IsBusy() && session.Link().Status().state != MC_LinkState::Connecting);
    ShowVersion();
    if (OnStateChanged)
        OnStateChanged();
}

void MC_ConnectionControls::ShowVersion()
{
    // Either the callback or the label it returns may be absent; then nothing is shown.
    QLabel *label = VersionLabel ? VersionLabel() : nullptr;
    if (!label)
        return;
    // A known version wins; otherwise a lost session shows the lost text with its reason in the
    // tooltip, and any other state clears the label and its tooltip.
    if (!session.VersionText().empty()) {
        label->setText(QText(session.VersionText()));
        label->setToolTip({});
    } else if (session.State() == MC_Session::Phase::Lost) {
        // In words, and why with what to check where the label has no room.
        label->setText(lostText);
        label->setToolTip(
            QText(XF_ReplaceAll(g_Language.Translate(MC_JobReport::kLinkLostText), "%s", session.LostReason())));
    } else {
        label->clear();
        label->setToolTip({});
    }
}
