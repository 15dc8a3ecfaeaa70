/*
 * Runs the device settings page. Init loads the stored values into the boxes,
 * RefreshFromController shows what a connection read from the controller, and SaveLines turns the
 * boxes into "$number=value" lines that the page's setup worker sends. Each line is found by
 * matching a setting's description against a prefix, so a controller that lacks a setting simply
 * gets no line for it. A bundled HTML machine list picks the model: its machineid links select a
 * preset, and the preset table feeds the captions and the defaults button. Every write goes
 * through WriteSettings, whose outcome callback refreshes the buttons and reports refusals; the
 * copy kept in the settings store is written even when no controller is connected.
 */
#include "FormDevice.h"

#include "FormFirmware.h"
#include "FormGrblSettings.h"
#include "MC_HandControls.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_SetupJob.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XC_MyPort.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QIntValidator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <memory>

TForm_Device *Form_Device = nullptr;

namespace {

// UTF-8 conversions in both directions, so non-Latin text survives the trip between Qt strings and
// the settings store.
std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

// Matches only at position 0, because rfind starting at 0 cannot look anywhere else; "x accel"
// therefore does not match "max accel".
bool StartsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// A setting's number by its meaning (0.8c numbers homing differently), else GRBL's number.
std::string SettingNumber(const std::string &prefix, const char *fallback)
{
    // The first setting in the controller's read order wins; with no settings read at all, the
    // fallback number is returned.
    for (const MC_GrblSetting &setting : g_MyGrbl.Settings())
        if (StartsWith(setting.description, prefix))
            return setting.number;
    return fallback;
}

void AddLine(std::vector<std::string> &lines, const std::string &line)
{
    // Drops the empty string that GrblSettingLine returns for an absent setting or an empty value,
    // so such lines never reach the controller.
    if (!line.empty())
        lines.push_back(line);
}

// Shop links carry this word; only they leave the page, in the desktop's browser.
const char *const ShopWord = "shop.corvane.net";

// A model's defaults as text, copied unchanged into the controller lines; an empty field means the
// model has no such value, and it later yields no line.
struct Preset {
    int id;
    const char *name, *steps, *zsteps, *accle, *zaccle, *speed;
};
// Ids 1 to 4 match the machineid links of the machine list and the picture files images/<id>.jpg.
const Preset MachinePresets[] = {
    {1, "Halvex-K10", "100", "800", "2500", "200", "2000"},
    {2, "Halvex-K20", "100", "800", "500", "200", "1000"},
    {3, "Halvex-K30", "53.333", "", "100", "", "300"},
    {4, "CNC Mill Laser", "200", "200", "20", "20", "500"},
};
// Replaces model 2's row when the controller's version text carries the class marker; only the
// steps and speed differ from the table's row.
const Preset ClassK20 = {2, "Halvex-K20", "50", "800", "500", "200", "1500"};

void SetPresetRow(XC_Xml &xml, const Preset &p)
{
    // Each of the six fields is stored under the model's id, so GetRow(id, "name") and the others
    // read it back; empty fields are stored as they are.
    for (const auto &[key, value] : {std::pair{"name", p.name}, {"steps", p.steps}, {"zsteps", p.zsteps},
                                     {"accle", p.accle}, {"zaccle", p.zaccle}, {"speed", p.speed}})
        xml.SetRow(p.id, key, value);
}

} // namespace

// Builds the widgets and their connections; nothing is read from the settings store here, that
// waits for Init.
TForm_Device::TForm_Device(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
    systemLanguage = XC_Language::GetDefaultLanguageId();
    Timer_Test = new QTimer(this);
    Timer_Test->setObjectName("Timer_Test");
    // Single shot and half a second: each weak-light click restarts it, so three quick clicks send
    // the light lines once, 500 ms after the last click.
    Timer_Test->setInterval(500);
    Timer_Test->setSingleShot(true);
    // Typing is held to 0..999 here; the plus and minus buttons keep a narrower range.
    ui.Edit_WeakLight->setValidator(new QIntValidator(0, 999, ui.Edit_WeakLight));
    // The default opener for shop links; the program may replace it, and a null one makes shop
    // links do nothing.
    OpenExternal = [this](const QUrl &url) {
        OpenPage(this, url, QString::fromStdString(g_Language.Translate(NoBrowserText)));
    };

    connect(ui.TrackBar_PWM, &QSlider::valueChanged, this, &TForm_Device::TrackBar_PWMChange);
    connect(Timer_Test, &QTimer::timeout, this, &TForm_Device::Timer_TestTimer);
    connect(ui.Button_WeakDec, &QToolButton::clicked, this, &TForm_Device::Button_WeakDecClick);
    connect(ui.Button_WeakAdd, &QToolButton::clicked, this, &TForm_Device::Button_WeakAddClick);
    connect(ui.Edit_WeakLight, &QLineEdit::textChanged, this, &TForm_Device::Edit_WeakLightChange);
    connect(ui.Button_Grbl, &QPushButton::clicked, this, &TForm_Device::Button_GrblClick);
    connect(ui.Button_Default, &QPushButton::clicked, this, &TForm_Device::Button_DefaultClick);
    connect(ui.Button_SaveSettings, &QPushButton::clicked, this, &TForm_Device::Button_SaveSettingsClick);
    connect(ui.Button_Firmware, &QPushButton::clicked, this, &TForm_Device::Button_FirmwareClick);
    // The pen field follows every change of the pen box; the boxes exclude each other only on a
    // user's click, so loading stored settings leaves both as they were saved.
    connect(ui.CheckBox_PenDrawing, &QCheckBox::toggled, this, &TForm_Device::CheckBox_PenDrawingClick);
    connect(ui.CheckBox_PenDrawing, &QCheckBox::clicked, this, &TForm_Device::CheckBox_PenDrawingUserClick);
    connect(ui.CheckBox_Servo, &QCheckBox::clicked, this, &TForm_Device::CheckBox_ServoClick);
    connect(ui.CheckBox_LaserMode, &QCheckBox::clicked, this, &TForm_Device::CheckBox_LaserModeClick);
    // Each change the link notifier reports re-runs UpdateMachineControls, so Save and Defaults
    // follow the connection and job state.
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, &TForm_Device::UpdateMachineControls);
    connect(ui.Browser_MachineList, &QTextBrowser::anchorClicked, this, [this](const QUrl &link) {
        // Relative links are resolved against the page shown, so the checks in
        // Browser_MachineListBeforeNavigate2 see a full address; only a true result loads the
        // target.
        const QUrl url = link.isRelative() ? ui.Browser_MachineList->source().resolved(link) : link;
        if (Browser_MachineListBeforeNavigate2(url))
            NavigateMachineList(url);
    });
}

void TForm_Device::Init()
{
    // Translation runs first so the captions captured next are already in the interface language.
    g_Language.TranslateForm(this);
    // Kept so TrackBar_PWMChange can append the percentage to the bare caption instead of to its
    // own previous output.
    powerCaption = ui.Label_PWM->text();
    defaultAccelCaption = Tr("Default Acceleration: ");
    defaultSpeedCaption = Tr("Default Moving Speed: ");
    xyStepsCaption = Tr("XY Steps: ");

    int power = g_KernelWork.GetItemInt("PWM", "Value");
    // A stored power of 0, or none at all, starts the slider at 100.
    if (power == 0)
        power = 100;
    QString weak = QText(g_KernelWork.GetValue("WeakValue"));
    bool number = false;
    // A non-numeric stored weak value is replaced by 3; setting the text fires
    // Edit_WeakLightChange, which writes the value back to the store.
    weak.toInt(&number);
    ui.Edit_WeakLight->setText(number ? weak : QString());
    if (ui.Edit_WeakLight->text().isEmpty())
        ui.Edit_WeakLight->setText("3");
    ui.TrackBar_PWM->setValue(power);
    // Called by hand because setValue emits valueChanged only when the value moves; if the slider
    // already held the stored value, the caption and the machine's power would otherwise stay
    // unset.
    TrackBar_PWMChange();

    // For example, a Simplified Chinese system with LanguageId set to English gets en.html; the
    // same system with another language gets the cn page, or cn_oem in the OEM edition.
    const std::string page = MachineListPage(systemLanguage, g_KernelWork.GetValueInt("LanguageId"), g_KernelWork.m_OEM);
    NavigateMachineList(QUrl::fromLocalFile(QText(XF_GetAppPath(page))));

    ui.Edit_MovingSpeed->setText(QString::number(g_KernelWork.GetMovingSpeed()));
    const std::string accel = g_KernelWork.GetValue("Acceleration");
    if (!accel.empty())
        ui.Edit_Accel->setText(QText(accel));
    // With pen drawing on, the depth defaults to 3 when none was stored and the machine takes it
    // at once; with it off the machine's depth is 0.
    if (g_KernelWork.GetValue("PenDrawing") == "1") {
        std::string depth = g_KernelWork.GetValue("PenDown");
        if (depth.empty())
            depth = "3";
        ui.CheckBox_PenDrawing->setChecked(true);
        ui.Edit_Pendown->setText(QText(depth));
        g_MyGrbl.Machine().SetPenDownDepth(XF_ToFloat(depth, 0));
    } else {
        g_MyGrbl.Machine().SetPenDownDepth(0);
        ui.CheckBox_PenDrawing->setChecked(false);
    }
    // Called by hand because setChecked emits toggled only on a change, and the depth field's
    // visibility must match the box either way.
    CheckBox_PenDrawingClick();
    ui.CheckBox_Servo->setChecked(g_KernelWork.GetValueInt("Servo") != 0);
    g_MyGrbl.Machine().SetServo(ui.CheckBox_Servo->isChecked());

    BuildPresets();
    // An absent LaserMode becomes 1 and an absent Machine becomes model 2 before selecting, so a
    // first run shows model 2's picture and values.
    if (g_KernelWork.GetValue("LaserMode").empty())
        g_KernelWork.SetValueInt("LaserMode", 1);
    if (g_KernelWork.GetValue("Machine").empty())
        g_KernelWork.SetValue("Machine", "2");
    SelectMachine(g_KernelWork.GetValueInt("Machine"));
}

void TForm_Device::BuildPresets()
{
    for (const Preset &p : MachinePresets)
        SetPresetRow(presets, p);
}

std::string TForm_Device::MachineListPage(int systemLanguage, int languageId, bool oem)
{
    // English unless the system is Simplified Chinese and the chosen language is not English.
    if (systemLanguage != XC_Language::ChineseSimplified || languageId == XC_Language::English)
        return "ie/machinelist/en.html";
    return oem ? "ie/machinelist/cn_oem.html" : "ie/machinelist/cn.html";
}

void TForm_Device::ShowPage()
{
    // The firmware button needs a port name from the print page, so it stays off when PortText is
    // not wired or gives an empty text; it is hidden when the helper reports a Mac.
    ui.Button_Firmware->setEnabled(PortText && !PortText().isEmpty());
    ui.Button_Firmware->setVisible(!g_MACHelper.m_IsMac);
    ShowPanel(ui.Panel_Work);
}

// ---------------------------------------------------------------- controller settings

std::string TForm_Device::GrblSettingLine(const std::string &prefix, const std::string &value) const
{
    // An empty value returns "" before any search; otherwise the first match gives the number, so
    // a setting numbered 5 with value "250" yields "$5=250".
    if (value.empty())
        return {};
    for (const MC_GrblSetting &setting : g_MyGrbl.Settings())
        if (StartsWith(setting.description, prefix))
            return "$" + setting.number + "=" + value;
    return {};
}

bool TForm_Device::GetGrblSetting(const std::string &prefix, double &value) const
{
    // An unparsable value becomes 0; when no setting matches, value is left untouched and false
    // tells the caller not to use it.
    for (const MC_GrblSetting &setting : g_MyGrbl.Settings())
        if (StartsWith(setting.description, prefix)) {
            value = XF_ToFloat(setting.value, 0);
            return true;
        }
    return false;
}

void TForm_Device::RefreshFromController()
{
    // Only shows what the connection read; its set-up already wrote laser mode off and $81.
    if (g_MyGrbl.Machine().LaserCapable()) {
        // The box mirrors the stored LaserMode only on a laser-capable machine; otherwise it is
        // disabled and unticked while the stored value stays as it was.
        ui.CheckBox_LaserMode->setEnabled(true);
        ui.CheckBox_LaserMode->setChecked(g_KernelWork.GetValueInt("LaserMode") != 0);
    } else {
        ui.CheckBox_LaserMode->setEnabled(false);
        ui.CheckBox_LaserMode->setChecked(false);
    }
    // Cleared first, so a controller that reports no invert mask shows no axis inverted.
    ui.Check_InvertX->setChecked(false);
    ui.Check_InvertY->setChecked(false);
    ui.Check_InvertZ->setChecked(false);
    for (const MC_GrblSetting &setting : g_MyGrbl.Settings()) {
        const std::string &d = setting.description;
        const QString value = QText(setting.value);
        if (StartsWith(d, "dir port invert mask")) {
            // Bits 1, 2 and 4 are X, Y and Z; a mask of 5 ticks X and Z and leaves Y clear.
            const int mask = std::atoi(setting.value.c_str());
            ui.Check_InvertX->setChecked(mask & 1);
            ui.Check_InvertY->setChecked(mask & 2);
            ui.Check_InvertZ->setChecked(mask & 4);
        } else if (StartsWith(d, "x accel, mm/sec^2") || StartsWith(d, "acceleration, mm/sec^2")) {
            ui.Edit_Accel->setText(value);
        } else if (StartsWith(d, "x, step/mm")) {
            ui.Edit_XSTEPS->setText(value);
        } else if (StartsWith(d, "y, step/mm")) {
            ui.Edit_YSTEPS->setText(value);
        } else if (StartsWith(d, "z, step/mm")) {
            ui.Edit_ZSTEPS->setText(value);
        } else if (d == "homing cycle, bool") {
            ui.CheckBox_EndStop->setChecked(XF_ToFloat(setting.value, 0) > 0);
        }
    }
    // Overrides model 2's stored row and selects it, which also refreshes the captions from the
    // new row.
    if (g_MyGrbl.Version().find("#class") != std::string::npos) {
        SetPresetRow(presets, ClassK20);
        SelectMachine(2);
    }
}

// ---------------------------------------------------------------- machine list

void TForm_Device::SelectMachine(int id)
{
    // A negative id or a missing picture falls back to model 0, which resets machineId to 0; if
    // the picture for 0 is missing too, the recursion ends there and the labels keep their old
    // text.
    machineId = id;
    const std::string picturePath = XF_GetAppPath("ie/machinelist/images/" + std::to_string(id) + ".jpg");
    QPixmap picture;
    if (id >= 0 && picture.load(QText(picturePath))) {
        ui.Image_Machine->setPixmap(picture.scaled(ui.Image_Machine->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Only a real model (id above 0) marks the page as having a chosen model, which is what
        // lets Defaults be enabled.
        if (id > 0) {
            modelChosen = true;
            UpdateMachineControls();
        }
        const std::string name = presets.GetRow(id, "name");
        // An id with no row in the table still shows its picture, under the translated "Unknow
        // Machine" caption.
        ui.Label_MachineName->setText(name.empty() ? Tr("Unknow Machine") : QText(name));
        ui.Label_DefaultAccel->setText(defaultAccelCaption + QText(presets.GetRow(id, "accle")));
        ui.Label_DefaultSpeed->setText(defaultSpeedCaption + QText(presets.GetRow(id, "speed")));
        ui.Label_XYSteps->setText(xyStepsCaption + QText(presets.GetRow(id, "steps")));
    } else if (id != 0) {
        SelectMachine(0);
    }
}

void TForm_Device::NavigateMachineList(const QUrl &url)
{
    // The source is set before translating because setSource replaces the whole document.
    ui.Browser_MachineList->setSource(url);
    // The English page stands for every language without a page of its own: its texts are looked
    // up in the language file, each run of text as a whole, so links keep their targets.
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).fileName() == "en.html")
        TranslateDocument(ui.Browser_MachineList->document());
}

void TForm_Device::TranslateDocument(QTextDocument *document)
{
    struct Run {
        int at, length;
        QString text;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A run may hold line breaks (<br>) about its text: they stay.
            const QString whole = fragment.text();
            // For example, a fragment "  Laser  " at position 10 trims to from 2 and to 7, giving
            // a run at 12 with length 5.
            int from = 0, to = int(whole.size());
            while (from < to && whole[from].isSpace())
                ++from;
            while (to > from && whole[to - 1].isSpace())
                --to;
            const QString text = whole.mid(from, to - from);
            // Pictures are a replacement character of their own; names and numbers stay as they are.
            if (text.isEmpty() || text.contains(QChar::ObjectReplacementCharacter))
                continue;
            // Only runs whose text changes are recorded, each with its fragment's format, so the
            // replacement keeps its font and any link target.
            const QString translated = QText(g_Language.TranslateKnown(Text(text)));
            if (translated != text)
                runs.push_back({fragment.position() + from, to - from, translated, fragment.charFormat()});
        }
    // From the end, so the positions of the runs before stay valid.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        // The cursor selects exactly the trimmed run, and insertText replaces it, leaving the
        // spaces around it in place.
        QTextCursor cursor(document);
        cursor.setPosition(run->at);
        cursor.setPosition(run->at + run->length, QTextCursor::KeepAnchor);
        cursor.insertText(run->text, run->format);
    }
}

bool TForm_Device::Browser_MachineListBeforeNavigate2(const QUrl &url)
{
    // The link's text is searched as a whole, so machineid= in a query or fragment is found
    // anywhere in the address.
    const QString address = url.toString();
    const int at = address.indexOf("machineid=");
    if (at >= 0) {
        // Only the model's number is taken from the link; the rest of the address never reaches the
        // controller.
        const QString rest = address.mid(at + int(strlen("machineid=")));
        int digits = 0;
        // At most six digits are read: "machineid=3&lang=en" gives 3, and an overlong number
        // cannot overflow the int.
        while (digits < rest.size() && digits < 6 && rest[digits].isDigit())
            ++digits;
        // A link with no digits after machineid= selects model 0.
        const int id = digits ? rest.left(digits).toInt() : 0;
        SelectMachine(id);
        const std::string line = GrblSettingLine("halvex data3,int", std::to_string(id));
        // The id is written only for models 1 to 4, and only when the controller has the matching
        // setting; this write does not re-read the settings.
        if (id >= 1 && id <= 4 && !line.empty())
            WriteSettings({line}, false, {});
        // False keeps the list on its current page; the model choice has already happened above.
        return false;
    }
    if (url.isLocalFile()) {
        // Canonical paths resolve ".." and links, and the trailing "/" keeps a sibling folder
        // whose name merely starts with "ie" out.
        const QString folder = QFileInfo(QText(XF_GetAppPath("ie"))).canonicalFilePath();
        const QString target = QFileInfo(url.toLocalFile()).canonicalFilePath();
        if (!folder.isEmpty() && target.startsWith(folder + "/"))
            return true;
    }
    // Shop links open outside only for a Simplified Chinese, non-OEM system with an opener set;
    // they are cancelled in the list in every case.
    const bool web = url.scheme() == "http" || url.scheme() == "https";
    if (web && systemLanguage == XC_Language::ChineseSimplified && !g_KernelWork.m_OEM && address.contains(ShopWord) &&
        OpenExternal)
        OpenExternal(url);
    return false;
}

// ---------------------------------------------------------------- laser power and weak light

void TForm_Device::TrackBar_PWMChange()
{
    // The value is stored, shown as, for example, "Power 75%", and passed to the machine in one
    // step.
    const int p = ui.TrackBar_PWM->value();
    g_KernelWork.SetItemInt("PWM", "Value", p);
    ui.Label_PWM->setText(QString("%1 %2%").arg(powerCaption).arg(p));
    g_MyGrbl.Machine().SetLaserPower(p);
}

void TForm_Device::Button_WeakDecClick()
{
    // An empty box counts as 0, so minus then stops at once because the value is not above 0.
    if (ui.Edit_WeakLight->text().isEmpty())
        ui.Edit_WeakLight->setText("0");
    bool ok = false;
    const int v = ui.Edit_WeakLight->text().toInt(&ok);
    if (!ok || v <= 0)
        return;
    ui.Edit_WeakLight->setText(QString::number(v - 1));
    Timer_Test->start();
}

void TForm_Device::Button_WeakAddClick()
{
    if (ui.Edit_WeakLight->text().isEmpty())
        ui.Edit_WeakLight->setText("0");
    bool ok = false;
    const int v = ui.Edit_WeakLight->text().toInt(&ok);
    // Plus stops at 50: from 49 it gives 50, from 50 it does nothing; a negative or unparsable box
    // is left alone.
    if (!ok || v < 0 || v > 49)
        return;
    ui.Edit_WeakLight->setText(QString::number(v + 1));
    Timer_Test->start();
}

void TForm_Device::Edit_WeakLightChange()
{
    const QString text = ui.Edit_WeakLight->text();
    // An empty box is not stored, so clearing it keeps the last stored value.
    if (text.isEmpty())
        return;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) {
        ShowMessage(this, QMessageBox::Warning, Tr("Device Settings"),
                    Tr("The weak light must be a whole number from 0 to 50."));
        return;
    }
    g_KernelWork.SetValueInt("WeakValue", v);
}

void TForm_Device::Timer_TestTimer()
{
    Timer_Test->stop();
    // The stored value is read rather than the box, since Edit_WeakLightChange has already written
    // every accepted edit.
    const int weak = g_KernelWork.GetValueInt("WeakValue");
    const int laserMax = g_MyGrbl.Machine().LaserMax();
    // Each line waits only the settings bound: a silent controller is named and the machine freed.
    const auto start = setupWorker.Run(
        [this, weak, laserMax] {
            // The light is switched off first; a failure returns before the pause, so a refused
            // line never leads to a second write.
            MC_SettingsOutcome outcome = MC_WriteSettings(g_MyGrbl, MC_LightOffLines(), false);
            if (outcome.Failed())
                return outcome;
            g_MyGrbl.Machine().NoteWeakLight(false);
            // The light goes on again 300 ms later, so the user sees the new strength; the machine
            // stays held in between.
            if (!setupWorker.Pause(300))
                return outcome;
            outcome = MC_WriteSettings(g_MyGrbl, MC_WeakLightLines(weak, laserMax), false);
            // The light is noted as on only after a successful write with a strength above 0; a
            // strength of 0 leaves it noted off.
            if (!outcome.Failed() && weak > 0)
                g_MyGrbl.Machine().NoteWeakLight(true);
            return outcome;
        },
        [this](const MC_SettingsOutcome &outcome) {
            UpdateMachineControls();
            if (outcome.Failed())
                SayRefused(outcome);
        });
    // Busy means nothing ran and the user is told; Running disables the buttons at once; a closed
    // link does nothing here.
    if (start == MC_SetupWorker::Start::Busy)
        SayBusy();
    else if (start == MC_SetupWorker::Start::Running)
        UpdateMachineControls();
}

// ---------------------------------------------------------------- save and defaults

bool TForm_Device::CheckNumbers()
{
    // Each edit is paired with its label so the warning can name the field by its visible caption.
    const struct {
        QLineEdit *edit;
        QLabel *label;
    } fields[] = {{ui.Edit_Accel, ui.Label_Accel},     {ui.Edit_MovingSpeed, ui.Label_MovingSpeed},
                  {ui.Edit_XSTEPS, ui.Label_XSteps},   {ui.Edit_YSTEPS, ui.Label_YSteps},
                  {ui.Edit_ZSTEPS, ui.Label_ZSteps},   {ui.Edit_Pendown, ui.Label_Pendrawing}};
    for (const auto &f : fields) {
        const std::string text = Text(f.edit->text());
        // Empty fields pass: Save checks acceleration and speed itself, and an empty steps box
        // only means no line for that setting.
        if (text.empty() || MC_IsSettingNumber(text))
            continue;
        ShowMessage(this, QMessageBox::Warning, Tr("Device Settings"),
                    Tr("This value is not a number:") + "\n" + f.label->text() + " " + f.edit->text());
        f.edit->setFocus();
        return false;
    }
    return true;
}

void TForm_Device::UpdateMachineControls()
{
    // While a job holds the machine nothing may be written to it; the page says so, unless the
    // job is the page's own exchange.
    const bool free = g_MyGrbl.Status().job == MC_JobKind::None && !setupWorker.Running();
    ui.Button_SaveSettings->setEnabled(free);
    ui.Button_Default->setEnabled(free && modelChosen);
    // The busy label shows only when a job, not the page's own exchange, holds the machine.
    ui.Label_Busy->setVisible(!free && !setupWorker.Running());
}

void TForm_Device::SayRefused(const MC_SettingsOutcome &outcome)
{
    const std::string reason = MC_RefusalReason(outcome.reply);
    // A refusal with no readable reason is reported as "no answer".
    ShowMessage(this, QMessageBox::Warning, Tr("Device Settings"),
                Tr("The controller did not take these settings:") + "\n" + QText(outcome.failedLine) + ": " +
                    (reason.empty() ? Tr("no answer") : QText(reason)));
}

MC_SetupWorker::Start TForm_Device::WriteSettings(std::vector<std::string> lines, bool reread,
                                                  std::function<void(const MC_SettingsOutcome &)> after)
{
    // The lines are moved into the worker's task; the second lambda runs once the exchange ends
    // and calls after last.
    const auto start = setupWorker.Run(
        [lines = std::move(lines), reread] { return MC_WriteSettings(g_MyGrbl, lines, reread); },
        [this, after = std::move(after)](const MC_SettingsOutcome &outcome) {
            UpdateMachineControls();
            if (outcome.Failed())
                SayRefused(outcome);
            if (after)
                after(outcome);
        });
    if (start == MC_SetupWorker::Start::Busy)
        SayBusy();
    else if (start == MC_SetupWorker::Start::Running)
        UpdateMachineControls();
    // Returned so callers can decide whether to keep the stored values or restore the boxes.
    return start;
}

void TForm_Device::SayBusy()
{
    ShowMessage(this, QMessageBox::Information, Tr("Device Settings"),
                Tr("A job is running on the machine. Nothing was sent; try again when it has ended."));
}

void TForm_Device::Button_SaveSettingsClick()
{
    // Save silently does nothing while acceleration or speed is empty.
    if (ui.Edit_Accel->text().isEmpty() || ui.Edit_MovingSpeed->text().isEmpty())
        return;
    if (!CheckNumbers())
        return;
    // Without a connection the page still keeps its values; nothing can be sent.
    const auto start = WriteSettings(SaveLines(false), true, [this](const MC_SettingsOutcome &outcome) {
        ShowHome();
        if (!outcome.Failed())
            ShowMessage(this, QMessageBox::Information, Tr("Device Settings"),
                        Tr("The settings were written to the machine."));
    });
    // Busy stores nothing, so the store and the controller stay as they were.
    if (start == MC_SetupWorker::Start::Busy)
        return;
    // Running or Closed both store at once, before the controller answers; a later refusal does
    // not undo the stored values.
    StoreSaved();
    if (start == MC_SetupWorker::Start::Closed) {
        ShowHome();
        ShowMessage(this, QMessageBox::Information, Tr("Device Settings"),
                    Tr("The settings are kept. The machine is not connected, so nothing was written to it."));
    }
}

void TForm_Device::ShowHome()
{
    // The home button is optional: without ShowHomeButton wired the call does nothing.
    if (ShowHomeButton)
        ShowHomeButton(g_MyGrbl.Machine().IsHomingEnabled());
}

std::vector<std::string> TForm_Device::SaveLines(bool maxRates) const
{
    const bool endStop = ui.CheckBox_EndStop->isChecked();
    const std::string accel = Text(ui.Edit_Accel->text());
    // With the fallback number the homing lines always come first, even before any settings were
    // read; the end of the list repeats them only when the controller has the setting.
    const std::string homing = SettingNumber("homing cycle", "22");
    std::vector<std::string> lines;
    if (endStop) {
        lines.push_back("$" + homing + "=1");
        lines.push_back("$" + SettingNumber("homing dir invert mask", "23") + "=3");
    } else {
        lines.push_back("$" + homing + "=0");
    }
    if (ui.CheckBox_Servo->isChecked())
        AddLine(lines, GrblSettingLine("step idle delay, msec", "255"));
    // The same acceleration goes to each of the three descriptions; only those the controller
    // reports produce a line.
    for (const char *prefix : {"x accel, mm/sec^2", "y accel, mm/sec^2", "acceleration, mm/sec^2"})
        AddLine(lines, GrblSettingLine(prefix, accel));
    AddLine(lines, GrblSettingLine("x, step/mm", Text(ui.Edit_XSTEPS->text())));
    AddLine(lines, GrblSettingLine("y, step/mm", Text(ui.Edit_YSTEPS->text())));
    AddLine(lines, GrblSettingLine("z, step/mm", Text(ui.Edit_ZSTEPS->text())));
    // Every save would otherwise overwrite the user's own maximum rates.
    if (maxRates) {
        AddLine(lines, GrblSettingLine("x max rate, mm/min", "5000"));
        AddLine(lines, GrblSettingLine("y max rate, mm/min", "5000"));
    }
    double maskValue = 0;
    // The controller's mask keeps its other bits; for example a mask of 9 with only Y ticked
    // becomes 9 & ~1 = 8, then 8 | 2 = 10, then 10 & ~4 = 10.
    if (GetGrblSetting("dir port invert mask", maskValue)) {
        int mask = static_cast<int>(maskValue);
        const std::pair<QCheckBox *, int> bits[] = {{ui.Check_InvertX, 1}, {ui.Check_InvertY, 2}, {ui.Check_InvertZ, 4}};
        for (const auto &[box, bit] : bits)
            mask = box->isChecked() ? (mask | bit) : (mask & ~bit);
        AddLine(lines, GrblSettingLine("dir port invert mask", std::to_string(mask)));
    }
    // Repeated by description so a controller that numbers homing differently still gets the right
    // setting.
    if (endStop) {
        AddLine(lines, GrblSettingLine("homing cycle, bool", "1"));
        AddLine(lines, GrblSettingLine("homing dir invert mask", "3"));
    } else {
        AddLine(lines, GrblSettingLine("homing cycle, bool", "0"));
    }
    return lines;
}

void TForm_Device::StoreSaved()
{
    // Kept in the store and handed to the machine object, whether or not a controller is
    // connected.
    const bool servo = ui.CheckBox_Servo->isChecked();
    g_KernelWork.SetValue("Acceleration", Text(ui.Edit_Accel->text()));
    g_KernelWork.SetValue("MovingSpeed", Text(ui.Edit_MovingSpeed->text()));
    g_KernelWork.SetValueInt("Servo", servo ? 1 : 0);
    g_MyGrbl.Machine().SetServo(servo);
    const std::string penDown = Text(ui.Edit_Pendown->text());
    const bool pen = ui.CheckBox_PenDrawing->isChecked();
    g_KernelWork.SetValue("PenDrawing", pen ? "1" : "0");
    g_KernelWork.SetValue("PenDown", penDown);
    // The machine's pen depth is 0 whenever pen drawing is off, whatever the depth box holds.
    g_MyGrbl.Machine().SetPenDownDepth(pen ? XF_ToFloat(penDown, 0) : 0);
}

void TForm_Device::Button_DefaultClick()
{
    const int id = machineId;
    const std::string name = presets.GetRow(id, "name");
    // Model 0 and models without a name have no defaults, so nothing changes.
    if (id <= 0 || name.empty())
        return;
    const std::string steps = presets.GetRow(id, "steps"), zsteps = presets.GetRow(id, "zsteps");
    const std::string zaccle = presets.GetRow(id, "zaccle");
    // A refused choice leaves the boxes as the user had them: the model's values were never taken.
    QLineEdit *const boxes[] = {ui.Edit_Accel, ui.Edit_MovingSpeed, ui.Edit_XSTEPS, ui.Edit_YSTEPS, ui.Edit_ZSTEPS};
    std::vector<QString> before;
    for (const QLineEdit *box : boxes)
        before.push_back(box->text());
    auto restore = [&] {
        for (std::size_t i = 0; i < before.size(); ++i)
            boxes[i]->setText(before[i]);
    };
    ui.Edit_Accel->setText(QText(presets.GetRow(id, "accle")));
    ui.Edit_MovingSpeed->setText(QText(presets.GetRow(id, "speed")));
    ui.Edit_XSTEPS->setText(QText(steps));
    ui.Edit_YSTEPS->setText(QText(steps));
    // Model 3 has no Z steps, so its Z box copies the Y box, "53.333"; its own Z lines are then
    // skipped because the stored fields are empty.
    ui.Edit_ZSTEPS->setText(zsteps.empty() ? ui.Edit_YSTEPS->text() : QText(zsteps));
    if (!CheckNumbers()) {
        restore();
        return;
    }
    // Models 1 and 2 get extra idle delay and max rate lines ahead of the others.
    const bool halvex = id == 1 || id == 2;
    std::vector<std::string> lines;
    if (halvex) {
        AddLine(lines, GrblSettingLine("step idle delay, msec", "250"));
        AddLine(lines, GrblSettingLine("x max rate, mm/min", "8000"));
        AddLine(lines, GrblSettingLine("y max rate, mm/min", "8000"));
    }
    // The model's own Z values come before the save's lines; empty preset fields add nothing here.
    AddLine(lines, GrblSettingLine("z, step/mm", zsteps));
    AddLine(lines, GrblSettingLine("z accel, mm/sec^2", zaccle));
    for (const std::string &line : SaveLines(true))
        lines.push_back(line);
    const auto start = WriteSettings(std::move(lines), true, [this](const MC_SettingsOutcome &) { ShowHome(); });
    // A busy worker sent nothing, so the boxes go back to what the user had and nothing is stored.
    if (start == MC_SetupWorker::Start::Busy) {
        restore();
        return;
    }
    if (start == MC_SetupWorker::Start::Closed)
        ShowHome();
    // The model is stored only once the write started or the link was closed.
    g_KernelWork.SetValue("Machine", std::to_string(id));
    if (halvex) {
        // Models 1 and 2 switch laser mode on in the store; the box follows only when it is
        // enabled, that is on a laser-capable machine.
        g_KernelWork.SetValueInt("LaserMode", 1);
        if (ui.CheckBox_LaserMode->isEnabled())
            ui.CheckBox_LaserMode->setChecked(true);
    }
    StoreSaved();
}

// ---------------------------------------------------------------- boxes and buttons

void TForm_Device::CheckBox_PenDrawingClick()
{
    const bool pen = ui.CheckBox_PenDrawing->isChecked();
    // The depth field and its label are shown only while pen drawing is ticked.
    ui.Edit_Pendown->setVisible(pen);
    ui.Label_Pendrawing->setVisible(pen);
}

void TForm_Device::CheckBox_PenDrawingUserClick()
{
    // Any user click on the pen box unticks servo, whether the click turned pen drawing on or off.
    ui.CheckBox_Servo->setChecked(false);
}

void TForm_Device::CheckBox_ServoClick()
{
    if (ui.CheckBox_Servo->isChecked())
        ui.CheckBox_PenDrawing->setChecked(false);
}

void TForm_Device::CheckBox_LaserModeClick()
{
    // Stored at once on the click; nothing is sent to the controller here.
    g_KernelWork.SetValueInt("LaserMode", ui.CheckBox_LaserMode->isChecked() ? 1 : 0);
}

void TForm_Device::Button_GrblClick()
{
    // Both forms may be null until the program builds them; then the buttons do nothing.
    if (Form_GrblSettings) {
        Form_GrblSettings->ShowPage();
        Form_GrblSettings->ReadList();
    }
}

void TForm_Device::Button_FirmwareClick()
{
    if (Form_Firmware)
        Form_Firmware->Open();
}
