#include "FormGrblSettings.h"

#include "FormDevice.h"
#include "MC_MyGrbl.h"
#include "MC_SetupJob.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XC_Log.h"

#include <QHeaderView>

#include <string>
#include <vector>

TForm_GrblSettings *Form_GrblSettings = nullptr;

namespace {

std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

// After "$RST=*" GRBL resets and prints its banner; the next exchange must not take it for an answer.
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
    // Without a connection nothing can be written: Apply would only drop the edits.
    const MC_LinkStatus status = g_MyGrbl.Status();
    ui.Button_Apply->setEnabled(filled && status.IsFree());
    ui.Button_Reset->setEnabled(filled && status.IsFree());
    ui.Label_Busy->setVisible(status.job != MC_JobKind::None);
}

void TForm_GrblSettings::Init()
{
    g_Language.TranslateForm(this);
    resetQuestion = Tr("Reset make all GRBL data lost, and set to default! Are your sure?") + "\n\n" +
                    Tr("The maker's settings ($80 to $85, the machine model among them) are reset as well.");
    warningCaption = Tr("Warning");
}

void TForm_GrblSettings::FillList()
{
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

void TForm_GrblSettings::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}

void TForm_GrblSettings::ListView_GrblSelectItem(QTreeWidgetItem *item)
{
    if (item && !filling)
        ui.ListView_Grbl->editItem(item, 0);
}

void TForm_GrblSettings::ListView_GrblEdited(QTreeWidgetItem *item, int column)
{
    if (filling || column != 0 || !item)
        return;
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
    struct Sent {
        std::string number, value, description;
        bool answered;
    };
    std::vector<Sent> sent;
    {
        MC_SetupJob job(g_MyGrbl);
        if (!job.Held()) {
            if (job.Busy())
                SayBusy();
            return;
        }
        for (int i = 0; i < ui.ListView_Grbl->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = ui.ListView_Grbl->topLevelItem(i);
            if (item->data(0, StateRole).toInt() != 1)
                continue;
            const std::string number = Text(item->data(0, NumberRole).toString());
            const std::string value = Text(item->text(0));
            const std::string reply = g_MyGrbl.SendCommand("$" + number + "=" + value, true);
            sent.push_back({number, value, Text(item->text(1)), MC_MyGrbl::HasOkLine(reply)});
            item->setData(0, StateRole, 0);
        }
        g_MyGrbl.ReadSettings();
    }
    AfterWrite();
    // What the controller holds now tells which values it did not take.
    QStringList refused;
    for (const Sent &s : sent)
        if (!s.answered || !MC_SameSettingValue(g_MyGrbl.GetSetting(s.number), s.value)) {
            g_Log.Printf("GrblSettings $%s=%s not taken", s.number.c_str(), s.value.c_str());
            refused << QText("$" + s.number + "=" + s.value + (s.description.empty() ? "" : "  (" + s.description + ")"));
        }
    if (!refused.isEmpty())
        ShowMessage(this, QMessageBox::Warning, Tr("Grbl Settings"),
                    Tr("The controller did not take these settings:") + "\n" + refused.join("\n"));
}

void TForm_GrblSettings::Button_ResetClick()
{
    if (ShowMessage(this, QMessageBox::Warning, warningCaption, resetQuestion, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    {
        MC_SetupJob job(g_MyGrbl);
        if (!job.Held()) {
            if (job.Busy())
                SayBusy();
            return;
        }
        WaitForBanner(g_MyGrbl.SendAndRecv("$RST=*", true));
        g_MyGrbl.ReadSettings();
    }
    AfterWrite();
}

void TForm_GrblSettings::SayBusy()
{
    ShowMessage(this, QMessageBox::Information, Tr("Grbl Settings"),
                Tr("A job is running on the machine. Nothing was sent; try again when it has ended."));
}

void TForm_GrblSettings::WaitForBanner(const std::string &reply)
{
    if (!MC_MyGrbl::HasOkLine(reply) || reply.find("Grbl") != std::string::npos)
        return;
    g_MyGrbl.WaitBanner(BannerWaitMs);
}

void TForm_GrblSettings::AfterWrite()
{
    FillList();
    if (Form_Device)
        Form_Device->RefreshFromController();
}

void TForm_GrblSettings::Button_BackClick()
{
    if (Form_Device)
        Form_Device->ShowPage();
}
