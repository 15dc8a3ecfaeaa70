#include "FormTag.h"

#include "FormEvents.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MessageBox.h"
#include "MC_MyFont.h"
#include "MC_MyGrbl.h"
#include "MC_TagText.h"
#include "MC_TrueType.h"
#include "NCGate.h"
#include "NCSender.h"
#include "XC_Language.h"
#include "XC_Res.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <iconv.h>

TForm_Tag *Form_Tag = nullptr;
bool g_MyFontLoaded = false;

namespace {

const char *const kSection = "TagText";
const char *const kBadSpeed = "Please enter the speed as a number above 0.";
const char *const kBadHeight = "Please enter the font height as a number above 0 and up to 200 (mm).";
const char *const kFontRefused =
    "The font file %s was not used: its character \"%s\" lies far outside its cell. The built-in font is used instead.";
const char *const kNoFontHas = "The tag was not burned: no installed font has %s.";
constexpr double kMaxFontHeight = 200;

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

QString QText(const std::string &text) { return QString::fromStdString(text); }
std::string Text(const QString &text) { return text.toStdString(); }

// The speed goes into the feed lines as typed, so it must be a plain number: digits and one point.
bool IsSpeedText(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.'))
        return false;
    return XF_ToFloat(text, 0.0) > 0;
}


// A font character (GBK bytes) as the user reads it.
std::string GbkToUtf8(const std::string &gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1))
        return gbk;
    char buffer[16];
    char *in = const_cast<char *>(gbk.data()), *to = buffer;
    size_t inLeft = gbk.size(), toLeft = sizeof buffer;
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != size_t(-1) && inLeft == 0;
    iconv_close(cd);
    return ok ? std::string(buffer, size_t(to - buffer)) : gbk;
}

// The font file beside the program replaces the built-in font; it is read once a run, on the
// builder thread. A file with a record far outside its cell is refused: the English template and
// its two values (path, character), or empty.
std::vector<std::string> LoadFont()
{
    if (g_MyFontLoaded)
        return {};
    g_MyFontLoaded = true;
    std::vector<std::string> refusal;
    MC_MyFont file;
    const std::string path = XF_GetAppPath("MyFont.txt");
    if (file.LoadFile(path)) {
        const std::string bad = file.FirstRecordOutsideCell();
        if (bad.empty()) {
            g_MyFont = std::move(file);
            return {};
        }
        refusal = {kFontRefused, path, GbkToUtf8(bad)};
    }
    XC_Res res;
    if (res.Load("MYFONT", "MYDATA"))
        g_MyFont.SetText(std::string_view(reinterpret_cast<const char *>(res.GetData()), res.GetSize()));
    return refusal;
}

} // namespace

bool TagFontHeight(const std::string &text, double &height)
{
    height = XF_IsPositiveDecimal(text) ? XF_ToFloat(text, 0.0) : 0.0;
    return height > 0 && height <= kMaxFontHeight;
}

TForm_Tag::TForm_Tag(QWidget *parent) : FormPage(parent), m_Job(g_MyGrbl, g_KernelWork), m_Clock(LocalNow)
{
    ui.setupUi(this);
    ui.Memo_Final->setReadOnly(true);
    // Tab walks the edits to "Burn Now": the text box passes it on (a tag has no use for a tab), and the
    // read-only result is no stop on the way, though a click still selects in it.
    ui.Edit_Text->setTabChangesFocus(true);
    ui.Memo_Final->setFocusPolicy(Qt::ClickFocus);
    // Nothing to burn on until a controller is connected.
    ui.Button_BurnNow->setEnabled(false);

    connect(ui.Button_BurnNow, &QPushButton::clicked, this, [this] { Button_BurnNowClick(); });
    connect(ui.Edit_Text, &QPlainTextEdit::textChanged, this, [this] { Edit_TextChange(); });
    ConnectKeyPress(ui.Edit_Speed, [this](QChar &key) { Edit_SpeedKeyPress(key); });
    ConnectExit(ui.Edit_Speed, [this] { Edit_SpeedExit(); });
    ConnectExit(ui.Edit_FontHeight, [this] { Edit_FontHeightExit(); });
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1.start();

    // "Burn Now" follows the machine's state: free to burn only while connected and no job holds it.
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, [this] {
        if (g_MyGrbl.Status().IsConnected())
            EnableBurn();
        else
            StopBurn();
    });
    // The worker only posts to the user-interface thread; the call dies with the page.
    m_Job.SetEvents({[this] { QMetaObject::invokeMethod(this, [this] { OnJobEnd(); }, Qt::QueuedConnection); }});
}

TForm_Tag::~TForm_Tag()
{
    if (m_Builder.joinable())
        m_Builder.join();
    m_Job.RequestStop();
}

void TForm_Tag::Init() { g_Language.TranslateForm(this); }

void TForm_Tag::ShowPage()
{
    if (!m_Restored) {
        m_Restored = true;
        ui.Edit_Speed->setText(QText(g_KernelWork.GetItem(kSection, "Speed")));
        ui.Edit_Text->setPlainText(QText(g_KernelWork.GetItem(kSection, "Text")));
        ui.Edit_FontHeight->setText(QText(g_KernelWork.GetItem(kSection, "FontHeight")));
    }
    Edit_SpeedExit();
    Edit_FontHeightExit();
    ShowPanel(ui.Panel_Work);
    QCoreApplication::processEvents();
}

void TForm_Tag::UpdateBurnButton()
{
    const bool building = m_Builder.joinable();
    ui.Button_BurnNow->setEnabled(!building && g_MyGrbl.Status().IsFree() && !m_Job.IsRunning());
}

void TForm_Tag::EnableBurn() { UpdateBurnButton(); }

void TForm_Tag::StopBurn()
{
    ui.Button_BurnNow->setEnabled(false);
    m_Job.RequestStop();
}

void TForm_Tag::OnJobEnd()
{
    UpdateBurnButton();
    const std::string report = m_Job.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QString::fromStdString(report));
}

void TForm_Tag::Edit_TextChange()
{
    ui.Memo_Final->setPlainText(QText(TagFinalText(Text(ui.Edit_Text->toPlainText()), m_Clock())));
}

void TForm_Tag::Timer1Timer()
{
    if (TagHasPlaceholder(Text(ui.Edit_Text->toPlainText())))
        Edit_TextChange();
}

void TForm_Tag::Edit_SpeedKeyPress(QChar &key)
{
    const ushort c = key.unicode();
    if (c == '\b' || c == '\r' || c == '.' || c == 0x7f)
        return; // Delete edits the text but types nothing
    // Four digits at most, counting what stays of the text: a selection is typed over.
    if (c < '0' || c > '9' || ui.Edit_Speed->text().size() - ui.Edit_Speed->selectedText().size() > 3)
        key = QChar(0);
}

void TForm_Tag::Edit_SpeedExit()
{
    if (ui.Edit_Speed->text().isEmpty())
        ui.Edit_Speed->setText("200");
}

void TForm_Tag::Edit_FontHeightExit()
{
    if (ui.Edit_FontHeight->text().isEmpty())
        ui.Edit_FontHeight->setText("5");
}

void TForm_Tag::Button_BurnNowClick()
{
    if (m_Job.IsRunning() || m_Builder.joinable() || !g_MyGrbl.Status().IsFree())
        return;
    const std::string speed = Text(ui.Edit_Speed->text());
    if (!IsSpeedText(speed)) {
        QMessageBox::information(this, windowTitle(), QText(g_Language.Translate(kBadSpeed)));
        return;
    }
    // The job writes the speed into its feed lines as it stands.
    std::string feed = "G1F" + speed;
    NCLineFault fault;
    if (NC_GateLine(feed, fault) != NCVerdict::Passed) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(),
                    QText(g_Language.Translate(kLineNotSentText)).arg(QText("G1F" + speed)));
        return;
    }
    double size = 0;
    if (!TagFontHeight(Text(ui.Edit_FontHeight->text()), size)) {
        ShowMessage(this, QMessageBox::Information, windowTitle(), QText(g_Language.Translate(kBadHeight)));
        return;
    }
    g_KernelWork.SetItem(kSection, "Speed", speed);
    g_KernelWork.SetItem(kSection, "Text", Text(ui.Edit_Text->toPlainText()));
    g_KernelWork.SetItem(kSection, "FontHeight", Text(ui.Edit_FontHeight->text()));
    // Disabled here, not by the worker, so a second click cannot start a second burn.
    ui.Button_BurnNow->setEnabled(false);
    std::string text = Text(ui.Memo_Final->toPlainText());
    m_Builder = std::thread([this, text = std::move(text), speed, size] {
        std::vector<std::string> refusal = LoadFont();
        MC_TagGCode tag = TagTextToGCode(g_MyFont, text, size);
        QMetaObject::invokeMethod(
            this,
            [this, tag = std::move(tag), speed, refusal = std::move(refusal)]() mutable {
                std::string message, missing;
                if (!refusal.empty())
                    message = XF_FillIn(g_Language.Translate(refusal[0]), {refusal[1], refusal[2]});
                if (!tag.missing.empty())
                    missing = XF_FillIn(g_Language.Translate(kNoFontHas), {NC_NameCharacters(tag.missing)});
                OnBuilt(std::move(tag.gcode), speed, std::move(message), std::move(missing));
            },
            Qt::QueuedConnection);
    });
}

void TForm_Tag::OnBuilt(std::string gcode, std::string speed, std::string refusal, std::string missing)
{
    m_Builder.join();
    if (!refusal.empty())
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QText(refusal));
    // A tag with a character left out would burn a wrong text: nothing is sent.
    if (!missing.empty()) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QText(missing));
        UpdateBurnButton();
        return;
    }
    // Every line the tag will send passes the gate first; one refused line and nothing is sent.
    const NCLineFault fault =
        NC_GateText(gcode, g_MyGrbl.Status().IsConnected() ? NC_FirmwareOf(g_MyGrbl.Version()) : NCFirmware::Grbl11);
    if (fault.kind != NCLineFault::None) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(), NC_FaultMessage(fault));
        UpdateBurnButton();
        return;
    }
    m_GCode = std::move(gcode);
    if (!g_MyGrbl.Status().IsFree() || !m_Job.Start(m_GCode, speed))
        UpdateBurnButton();
}
