/*
 * Shows the controller's `$` settings in a two-column tree, lets the user edit values in place,
 * and sends either the changed values or a full reset through the page's own setup worker. Each
 * row keeps its setting number, a changed flag and its last accepted value in item data roles.
 * ListView_GrblEdited checks an edit and marks the row, and Apply turns the marked rows into
 * "$n=value" lines in list order. Each worker job returns an MC_SettingsOutcome to a completion
 * callback, which refills or patches the list and reports refusals. The `filling` flag keeps
 * ListView_GrblEdited from reacting while the code itself changes rows.
 */
#include "FormGrblSettings.h"

#include "FormDevice.h"
#include "MC_MyGrbl.h"
#include "MC_SetupJob.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XC_Log.h"

#include <QHeaderView>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

TForm_GrblSettings *Form_GrblSettings = nullptr;

namespace {

// Both conversions go through UTF-8. QText passes the size, so an embedded zero byte does not cut
// the string short.
std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

// How long the banner after "$RST=*" is awaited.
constexpr int BannerWaitMs = 2000;

} // namespace

TForm_GrblSettings::TForm_GrblSettings(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
    ui.ListView_Grbl->setColumnCount(2);
    ui.ListView_Grbl->setHeaderLabels({"Value", "Item"});
    ui.ListView_Grbl->setColumnWidth(0, 120);
    ui.ListView_Grbl->header()->setStretchLastSection(true);
    ui.ListView_Grbl->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ui.ListView_Grbl, &QTreeWidget::itemChanged, this, &TForm_GrblSettings::ListView_GrblEdited);
    // Both currentItemChanged and itemClicked open the value column for editing, so a click on the
    // row that is already current still starts an edit.
    connect(ui.ListView_Grbl, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { ListView_GrblSelectItem(item); });
    connect(ui.ListView_Grbl, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { ListView_GrblSelectItem(item); });
    connect(ui.Button_Apply, &QPushButton::clicked, this, &TForm_GrblSettings::Button_ApplyClick);
    connect(ui.Button_Reset, &QPushButton::clicked, this, &TForm_GrblSettings::Button_ResetClick);
    connect(ui.Button_Back, &QPushButton::clicked, this, &TForm_GrblSettings::Button_BackClick);
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, &TForm_GrblSettings::UpdateMachineControls);
}

void TForm_GrblSettings::UpdateMachineControls()
{
    // Without a connection nothing can be written: Apply would only drop the edits. While the
    // page's own exchange runs, an edit would be lost when the list is read again.
    const MC_LinkStatus status = g_MyGrbl.Status();
    const bool own = setupWorker.Running();
    // `filled` keeps Apply and Reset off until the list has been built once, so they never act on
    // an empty list.
    ui.Button_Apply->setEnabled(filled && status.IsFree() && !own);
    ui.Button_Reset->setEnabled(filled && status.IsFree() && !own);
    ui.ListView_Grbl->setEnabled(!own);
    // The busy label shows only when a job is recorded on the link and the page's own worker is
    // idle; during the page's own exchange the disabled list already signals it.
    ui.Label_Busy->setVisible(status.job != MC_JobKind::None && !own);
}

void TForm_GrblSettings::Init()
{
    g_Language.TranslateForm(this);
    // Built after TranslateForm, so both texts use the language in force when Init runs.
    resetQuestion = Tr("A reset loses all GRBL data and sets the defaults! Are you sure?") + "\n\n" +
                    Tr("The maker's settings ($80 to $85, the machine model among them) are reset as well.");
    warningCaption = Tr("Warning");
}

void TForm_GrblSettings::FillList()
{
    // Rows are rebuilt from the settings held on the link, and every row starts unchanged with
    // ValueRole equal to its shown value, so edits that were not applied are dropped. Constructing
    // items emits itemChanged, which `filling` keeps away from ListView_GrblEdited.
    filling = true;
    ui.ListView_Grbl->clear();
    for (const MC_GrblSetting &setting : g_MyGrbl.Settings()) {
        auto *item = new QTreeWidgetItem(ui.ListView_Grbl, {QText(setting.value), QText(setting.description)});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(0, NumberRole, QText(setting.number));
        item->setData(0, StateRole, 0);
        item->setData(0, ValueRole, QText(setting.value));
    }
    filling = false;
    ListView_GrblCustomDrawItem();
    filled = true;
    UpdateMachineControls();
}

void TForm_GrblSettings::ReadList()
{
    const auto start = setupWorker.Run(
        [] {
            // An empty outcome stands for success or for a requested stop, so a stop is not
            // reported as a failure. Only a failed read records "$$" and the reply.
            MC_SettingsOutcome outcome;
            std::string reply;
            if (g_MyGrbl.ReadSettings(&reply) || g_MyGrbl.JobStopRequested())
                return outcome;
            outcome.failedLine = "$$";
            outcome.reply = reply;
            return outcome;
        },
        [this](const MC_SettingsOutcome &outcome) {
            FillList();
            if (outcome.Failed())
                ShowMessage(this, QMessageBox::Warning, Tr("Grbl Settings"),
                            Tr("The controller's settings were not read:") + "\n" + RefusalText(outcome));
        });
    // When the worker did not start, the list is filled at once from the settings read last.
    if (start == MC_SetupWorker::Start::Running)
        UpdateMachineControls();
    else
        FillList();
}

void TForm_GrblSettings::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}

void TForm_GrblSettings::ListView_GrblSelectItem(QTreeWidgetItem *item)
{
    // While the list is being rebuilt, changes of the current item must not open an editor.
    if (item && !filling)
        ui.ListView_Grbl->editItem(item, 0);
}

void TForm_GrblSettings::ListView_GrblEdited(QTreeWidgetItem *item, int column)
{
    if (filling || column != 0 || !item)
        return;
    // An empty entry reverts to ValueRole. A non-number reverts and warns. A number is stored
    // trimmed as the new ValueRole, and the row is marked changed: typing " 250 " over "10" leaves
    // "250" in red. setText emits itemChanged itself, so `filling` is set to stop this handler
    // from re-entering.
    const QString old = item->data(0, ValueRole).toString();
    const QString text = item->text(0).trimmed();
    filling = true;
    if (text.isEmpty()) {
        item->setText(0, old);
    } else if (!MC_IsSettingNumber(Text(text))) {
        // The controller reads only numbers; a word would be refused or misread.
        item->setText(0, old);
        ShowMessage(this, QMessageBox::Warning, Tr("Grbl Settings"),
                    Tr("This value is not a number:") + "\n" + item->text(1) + ": " + text);
    } else {
        item->setText(0, text);
        item->setData(0, ValueRole, text);
        item->setData(0, StateRole, 1);
    }
    filling = false;
    ListView_GrblCustomDrawItem();
    // A selected row is drawn in the selection colour; the edited row shows its own (red once changed).
    ui.ListView_Grbl->clearSelection();
}

void TForm_GrblSettings::ListView_GrblCustomDrawItem()
{
    // Changed rows are pink. Other rows alternate: odd indexes grey, even ones white, so an
    // unchanged row 3 is grey. setBackground emits itemChanged, so `filling` is set meanwhile and
    // then restored to the caller's value.
    const bool wasFilling = filling;
    filling = true;
    for (int i = 0; i < ui.ListView_Grbl->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ui.ListView_Grbl->topLevelItem(i);
        QColor colour = item->data(0, StateRole).toInt() == 1 ? QColor(255, 200, 200)
                        : i % 2                               ? QColor(200, 200, 200)
                                                              : QColor(255, 255, 255);
        item->setBackground(0, colour);
        item->setBackground(1, colour);
    }
    filling = wasFilling;
}

void TForm_GrblSettings::Button_ApplyClick()
{
    std::vector<std::string> lines;
    // Only rows marked changed are collected, in list order. A row with number "110" showing
    // "5000" gives "$110=5000".
    for (int i = 0; i < ui.ListView_Grbl->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ui.ListView_Grbl->topLevelItem(i);
        if (item->data(0, StateRole).toInt() == 1)
            lines.push_back("$" + Text(item->data(0, NumberRole).toString()) + "=" + Text(item->text(0)));
    }
    // `lines` is captured by value, so the worker and the completion each hold their own copy
    // after this method returns.
    const auto start = setupWorker.Run([lines] { return MC_WriteSettings(g_MyGrbl, lines, true); },
                                       [this, lines](const MC_SettingsOutcome &outcome) { AfterApply(outcome, lines); });
    if (start == MC_SetupWorker::Start::Busy)
        SayBusy();
    else if (start == MC_SetupWorker::Start::Running)
        UpdateMachineControls();
}

void TForm_GrblSettings::AfterApply(const MC_SettingsOutcome &outcome, const std::vector<std::string> &lines)
{
    // Rows behind the line that failed were not sent: they keep their edits for the next Apply.
    const size_t sent = outcome.taken.size() + (outcome.Failed() ? 1 : 0);
    const std::vector<std::string> unsent(lines.begin() + std::ptrdiff_t(std::min(sent, lines.size())), lines.end());
    auto rowOf = [this](const std::string &line) -> QTreeWidgetItem * {
        for (int i = 0; i < ui.ListView_Grbl->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = ui.ListView_Grbl->topLevelItem(i);
            // rfind at position 0 is a starts-with test. The "=" in the prefix keeps the row for
            // "$1" from matching "$11=…".
            if (line.rfind("$" + Text(item->data(0, NumberRole).toString()) + "=", 0) == 0)
                return item;
        }
        return nullptr;
    };
    QStringList refused;
    if (outcome.Failed())
        refused << RefusalText(outcome);
    if (outcome.reread) {
        // What the controller holds now also tells which answered values it did not keep.
        for (const std::string &line : outcome.taken) {
            const size_t eq = line.find('=');
            // For "$110=5000", eq is 4, number is "110" and value is "5000".
            const std::string number = line.substr(1, eq - 1), value = line.substr(eq + 1);
            if (!MC_SameSettingValue(g_MyGrbl.GetSetting(number), value)) {
                g_Log.Printf("GrblSettings %s not kept", line.c_str());
                QTreeWidgetItem *item = rowOf(line);
                refused << QText(line + (item ? "  (" + Text(item->text(1)) + ")" : std::string()));
            }
        }
        // The refill discards every edit, so the unsent lines are written back into their rows as
        // changes, for the next Apply.
        AfterWrite();
        filling = true;
        for (const std::string &line : unsent)
            if (QTreeWidgetItem *item = rowOf(line)) {
                const QString value = QText(line.substr(line.find('=') + 1));
                item->setText(0, value);
                item->setData(0, ValueRole, value);
                item->setData(0, StateRole, 1);
            }
        filling = false;
    } else {
        // No answer: the list stays as edited; the rows that were taken are no longer changes.
        for (const std::string &line : outcome.taken)
            if (QTreeWidgetItem *item = rowOf(line))
                item->setData(0, StateRole, 0);
    }
    ListView_GrblCustomDrawItem();
    UpdateMachineControls();
    // Success is announced only after a reread and when at least one line was sent.
    if (!refused.isEmpty())
        ShowMessage(this, QMessageBox::Warning, Tr("Grbl Settings"),
                    Tr("The controller did not take these settings:") + "\n" + refused.join("\n"));
    else if (outcome.reread && !lines.empty())
        ShowMessage(this, QMessageBox::Information, Tr("Grbl Settings"), Tr("The settings were written to the machine."));
}

QString TForm_GrblSettings::RefusalText(const MC_SettingsOutcome &outcome) const
{
    const std::string reason = MC_RefusalReason(outcome.reply);
    // A reply with no reason reads, for example, "$$: no answer".
    return QText(outcome.failedLine) + ": " + (reason.empty() ? Tr("no answer") : QText(reason));
}

void TForm_GrblSettings::Button_ResetClick()
{
    // A reset wipes every setting: Enter must not do it.
    if (ShowMessage(this, QMessageBox::Warning, warningCaption, resetQuestion, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) != QMessageBox::Yes)
        return;
    const auto start = setupWorker.Run(
        [] {
            MC_SettingsOutcome outcome;
            const std::string line = "$RST=*";
            // With a stop requested nothing is sent, and the empty reply fails as "no answer".
            const std::string reply = g_MyGrbl.JobStopRequested() ? std::string() : g_MyGrbl.SendSetting(line);
            if (!MC_HasOkLine(reply)) {
                g_Log.Printf("GrblSettings %s not taken: %s", line.c_str(), reply.c_str());
                outcome.failedLine = line;
                outcome.reply = reply;
                return outcome;
            }
            outcome.taken.push_back(line);
            // GRBL resets and prints its banner; the next exchange must not take it for an answer.
            if (reply.find("Grbl") == std::string::npos)
                g_MyGrbl.WaitBanner(BannerWaitMs);
            outcome.reread = g_MyGrbl.ReadSettings();
            return outcome;
        },
        [this](const MC_SettingsOutcome &outcome) {
            // The list is refilled only from a successful reread; otherwise it stays as it was.
            if (outcome.reread)
                AfterWrite();
            UpdateMachineControls();
            if (outcome.Failed())
                ShowMessage(this, QMessageBox::Warning, Tr("Grbl Settings"),
                            Tr("The controller did not take these settings:") + "\n" + RefusalText(outcome));
        });
    if (start == MC_SetupWorker::Start::Busy)
        SayBusy();
    else if (start == MC_SetupWorker::Start::Running)
        UpdateMachineControls();
}

void TForm_GrblSettings::SayBusy()
{
    ShowMessage(this, QMessageBox::Information, Tr("Grbl Settings"),
                Tr("A job is running on the machine. Nothing was sent; try again when it has ended."));
}

void TForm_GrblSettings::AfterWrite()
{
    // Refills the list, then lets the device page refresh from the controller if that page exists.
    FillList();
    if (Form_Device)
        Form_Device->RefreshFromController();
}

void TForm_GrblSettings::Button_BackClick()
{
    if (Form_Device)
        Form_Device->ShowPage();
}
