/*
 * Drives the picture-burning page. A picture comes from a file, the clipboard, the bundled demo or
 * a logo thumbnail and is turned into a processed grey picture. It is previewed, with optional
 * text, on a scrollable work-area canvas, and burn, frame-test and hand jobs run on the machine
 * link. Loads and style changes run at once or on loadWorker and styleWorker, and pictureVersion,
 * bumped by every new picture or edit, lets a late style result be dropped. Job and hand-run
 * endings are queued back onto the page's thread, where they refresh the controls and show
 * reports. Init reads the saved settings, and the first ShowPage loads the demo and builds the
 * work area.
 */
#include "FormWork.h"

#include "MC_JobReport.h"

#include "FormChoseGray.h"
#include "FormEvents.h"
#include "FormHost.h"
#include "MC_BurnRaster.h"
#include "MC_Gray.h"
#include "MC_GrayPreview.h"
#include "MC_HandControls.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "PictureControl.h"
#include "XC_Clipboard.h"
#include "XC_DebugTrace.h"
#include "XC_File.h"
#include "XC_Language.h"
#include "XC_Log.h"
#include "XC_MemSpace.h"
#include "XC_Res.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>

TForm_Work *Form_Work = nullptr;

namespace {

// The maker's help pages; the host is ours to choose.
const char *const HelpHost = "help.corvane.net";
// Also used as the help page id; for the Chinese wiki it is first passed through the translation
// table and percent-encoded.
const char *const ProductName = "Dravik";

std::string Text(const QString &s) { return s.toUtf8().toStdString(); }
QString QText(const std::string &s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
// Looks the English text up in the language table and converts the UTF-8 result for Qt widgets.
QString Tr(const char *english) { return QText(g_Language.Translate(english)); }

} // namespace

// The preview canvas: as large as the work area wants, but only the part on screen is painted.
class TImage_Show : public QWidget
{
public:
    TImage_Show(TForm_Work *owner, QWidget *parent) : QWidget(parent), owner(owner)
    {
        setObjectName("Image_Show");
        // Tells Qt that paintEvent covers the whole exposed area itself, so no background is
        // erased before each paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The scene is rebuilt on every paint from the owner's current state, so DrawPreview only
        // has to call update.
        MC_WorkPicture::PreviewScene scene;
        scene.canvasSize = size();
        // The text canvas takes part only while the memo holds text; otherwise the scene carries
        // no text pointer.
        if (!owner->ui.Memo_Text->toPlainText().isEmpty()) {
            scene.textCanvas = &owner->textCanvas;
            scene.textWidth = owner->textSize.width();
            scene.textHeight = owner->textSize.height();
        }
        double x = 0, y = 0;
        owner->burnJob.BurnPosition(x, y);
        // The job's burn position is truncated to whole canvas pixels, for example 12.8 becomes
        // 12.
        scene.burnX = int(x);
        scene.burnY = int(y);
        QImage out;
        // Only the exposed rectangle is rendered. The value DrawPreview returns is kept in
        // textOriginY.
        owner->textOriginY = owner->pictures.DrawPreview(out, event->rect(), scene);
        // The image is drawn at the rectangle's top-left corner, so it lands exactly on the area
        // it was made for.
        QPainter(this).drawImage(event->rect().topLeft(), out);
    }
    void mousePressEvent(QMouseEvent *e) override { owner->Image_ShowMouseDown(e->position().toPoint()); }
    void mouseMoveEvent(QMouseEvent *e) override { owner->Image_ShowMouseMove(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent *) override { owner->Image_ShowMouseUp(); }

private:
    TForm_Work *owner;
};

// burnJob is built on the global link g_MyGrbl, the same link the hand jobs and the status checks
// use.
TForm_Work::TForm_Work(QWidget *parent) : FormPage(parent), burnJob(g_MyGrbl)
{
    ui.setupUi(this);
    connection = std::make_unique<MC_ConnectionControls>(MC_ConnectionControls::Widgets{
        this, ui.ComboBox_Port, ui.ComboBox_BaudRate, ui.Button_Open, ui.CheckBox_TestLarserWeek});
    connection->OnStateChanged = [this] { UpdateMachineControls(); };
    connection->OnConnected = [this](const MC_ConnectionControls::Connection &c) { MachineConnected(c); };
    // Asked for each time it is needed, because the host may not exist yet; then null is returned.
    connection->VersionLabel = [] {
        FormHost *host = FormHost::Get();
        return host ? host->GrblVersionLabel() : nullptr;
    };
    // The jobs report from their workers; the page hears it on its own thread, in order.
    MC_BurnJob::Events events;
    events.jobEnd = [this] { QMetaObject::invokeMethod(this, [this] { JobEnded(); }, Qt::QueuedConnection); };
    events.testEnd = [this] { QMetaObject::invokeMethod(this, [this] { TestEnded(); }, Qt::QueuedConnection); };
    burnJob.SetEvents(std::move(events));
    // BurnHeld is queued the same way. Because the state may change while the call waits, BurnHeld
    // checks the job again when it runs.
    burnJob.SetHeldEvent([this] { QMetaObject::invokeMethod(this, [this] { BurnHeld(); }, Qt::QueuedConnection); });
    handJob.SetEndEvent([this] { QMetaObject::invokeMethod(this, [this] { HandEnded(); }, Qt::QueuedConnection); });
    // Each timer is parented to the page, so it is deleted with it. Only the timers created with
    // on set to true start here; the others are started by their handlers.
    auto timer = [this](const char *name, int ms, bool on) {
        auto *t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(ms);
        if (on)
            t->start();
        return t;
    };
    Timer_Draw = timer("Timer_Draw", 500, false);
    Timer_Time = timer("Timer_Time", 1000, false);
    Timer_CheckPaste = timer("Timer_CheckPaste", 1000, true);
    Timer1 = timer("Timer1", 100, false);
    // Not a new timer: the connection controls own it, and the page only keeps the pointer.
    Timer_AutoOpen = connection->Timer_AutoOpen;
    Timer2 = timer("Timer2", 200, false);
    Timer_Home = timer("Timer_Home", 100, false);
    Timer_Width = timer("Timer_Width", 2000, true);

    ImagePreviews = {ui.Image_Preview1, ui.Image_Preview2, ui.Image_Preview3, ui.Image_Preview4,
                     ui.Image_Preview5, ui.Image_Preview6, ui.Image_Preview7, ui.Image_Preview8,
                     ui.Image_Preview9, ui.Image_Preview10, ui.Image_Preview11};
    // -1 marks a slot that shows no logo. A click on it loads nothing, because LoadThumbnail
    // rejects negative indexes.
    previewTags.fill(-1);

    // The empty thumbnail frame every slot starts from.
    QPixmap frame(78, 78);
    // The frame is 78 pixels square with a one-pixel border drawn from 0 to 77, leaving a 76-pixel
    // inside for the thumbnail.
    frame.fill(QColor(246, 247, 249));
    {
        QPainter p(&frame);
        p.setPen(QColor(160, 168, 178));
        p.drawRect(0, 0, 77, 77);
    }
    // Image_PreviewBg keeps the empty frame. DrawThumbnail copies its pixmap as the base of each
    // slot's face.
    ui.Image_PreviewBg->setPixmap(frame);
    for (QLabel *slot : ImagePreviews)
        slot->setPixmap(frame);

    // The clock's picture.
    QPixmap clock(16, 16);
    clock.fill(Qt::transparent);
    {
        QPainter p(&clock);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(70, 70, 70), 1.5));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 8));
    }
    ui.Image_Time->setPixmap(clock);

    // FormCreate must come first: it creates Image_Show, which the scroll and preview handlers
    // connected next move and repaint.
    FormCreate();
    ConnectHandlers();
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, &TForm_Work::OnLinkChanged);
    // Sets the starting enabled state of the machine controls from the link's state.
    UpdateMachineControls();
}

TForm_Work::~TForm_Work()
{
    // A connect attempt still running ends at its next wait step.
    connection.reset();
    timerNetwork.Terminate();
}

void TForm_Work::FormCreate()
{
    // The canvas is a child of the work panel and starts out filling it. BuildWorkArea later
    // resizes and places it.
    Image_Show = new TImage_Show(this, ui.Panel_WorkShow);
    Image_Show->setGeometry(ui.Panel_WorkShow->rect());
    textFont = QFont(QString::fromUtf8(MC_WorkPicture::kTextFontFamily), MC_WorkPicture::kTextPointSize);
    ui.Memo_Text->setFont(textFont);
    // The text is laid out on a canvas as large as the preview. TakePicture resets this size with
    // each new picture.
    textCanvasSize = Image_Show->size();
}

void TForm_Work::ConnectHandlers()
{
    connect(ui.Button_XA, &QPushButton::clicked, this, &TForm_Work::Button_XAClick);
    connect(ui.Button_XD, &QPushButton::clicked, this, &TForm_Work::Button_XDClick);
    connect(ui.Button_YA, &QPushButton::clicked, this, &TForm_Work::Button_YAClick);
    connect(ui.Button_YD, &QPushButton::clicked, this, &TForm_Work::Button_YDClick);
    connect(ui.Button_ZA, &QPushButton::clicked, this, &TForm_Work::Button_ZAClick);
    connect(ui.Button_ZD, &QPushButton::clicked, this, &TForm_Work::Button_ZDClick);
    connect(ui.Button_Home, &QPushButton::clicked, this, &TForm_Work::Button_HomeClick);
    connect(Timer_Home, &QTimer::timeout, this, &TForm_Work::Timer_HomeTimer);
    connect(ui.CheckBox_TestLarser, &QCheckBox::toggled, this, &TForm_Work::CheckBox_TestLarserClick);
    connect(ui.CheckBox_TestLarserWeek, &QCheckBox::toggled, this, &TForm_Work::CheckBox_TestLarserWeekClick);
    connect(ui.TrackBar_PixelSize, &QSlider::valueChanged, this, &TForm_Work::TrackBar_PixelSizeChange);
    connect(ui.TrackBar_BurnSpeed, &QSlider::valueChanged, this, &TForm_Work::TrackBar_BurnSpeedChange);
    connect(ui.TrackBar_Detail, &QSlider::valueChanged, this, &TForm_Work::TrackBar_DetailChange);
    // Control characters and DEL still pass so the editing keys work. Turning a key into QChar(0)
    // swallows it.
    ConnectKeyPress(ui.Edit_Move, [](QChar &key) {
        const ushort c = key.unicode();
        if (!(c < 32 || c == 0x7f || c == '.' || (c >= '0' && c <= '9')))
            key = QChar(0); // the jog step takes digits and a point only
    });
    ConnectKeyPress(ui.Edit_WorkX, [this](QChar &key) { Edit_WorkXKeyPress(key); });
    // Both work-size edits share one filter and one delayed apply in Timer2Timer.
    ConnectKeyPress(ui.Edit_WorkY, [this](QChar &key) { Edit_WorkXKeyPress(key); });
    connect(Timer2, &QTimer::timeout, this, &TForm_Work::Timer2Timer);
    connect(ui.Button_HELP, &QPushButton::clicked, this, &TForm_Work::Button_HELPClick);
    connect(Timer_Width, &QTimer::timeout, this, &TForm_Work::Timer_WidthTimer);
    ConnectClick(ui.Label1, [this] { Label1Click(); });
    // Label1 and Label11 both toggle the same blink test.
    ConnectClick(ui.Label11, [this] { Label1Click(); });
    connect(Timer1, &QTimer::timeout, this, &TForm_Work::Timer1Timer);
    ConnectClick(ui.Label2, [this] { Label2Click(); });

    connect(ui.Button_LoadPicture, &QPushButton::clicked, this, &TForm_Work::Button_LoadPictureClick);
    connect(ui.Button_Paste, &QPushButton::clicked, this, &TForm_Work::Button_PasteClick);
    connect(Timer_CheckPaste, &QTimer::timeout, this, &TForm_Work::Timer_CheckPasteTimer);
    connect(ui.Button_GrayStyle, &QPushButton::clicked, this, &TForm_Work::Button_GrayStyleClick);
    connect(ui.suiButton4, &QPushButton::clicked, this, &TForm_Work::suiButton4Click);
    connect(ui.suiButton5, &QPushButton::clicked, this, &TForm_Work::suiButton5Click);
    connect(ui.suiButton6, &QPushButton::clicked, this, &TForm_Work::suiButton6Click);
    connect(ui.Button_ImageSize, &QPushButton::clicked, this, &TForm_Work::Button_ImageSizeClick);
    connect(ui.Memo_Text, &QPlainTextEdit::textChanged, this, &TForm_Work::Memo_TextChange);
    connect(ui.suiButton3, &QPushButton::clicked, this, &TForm_Work::suiButton3Click);
    for (int slot = 0; slot < int(ImagePreviews.size()); ++slot)
        ConnectClick(ImagePreviews[size_t(slot)], [this, slot] { OnPreviewClick(slot); });
    connect(ui.suiButton1, &QPushButton::clicked, this, &TForm_Work::suiButton1Click);
    connect(ui.suiButton2, &QPushButton::clicked, this, &TForm_Work::suiButton2Click);
    connect(ui.ScrollBar_X, &QScrollBar::valueChanged, this, &TForm_Work::ScrollBar_XChange);
    connect(ui.ScrollBar_Y, &QScrollBar::valueChanged, this, &TForm_Work::ScrollBar_YChange);

    connect(ui.Button_Start, &QPushButton::clicked, this, &TForm_Work::Button_StartClick);
    connect(ui.Button_Pause, &QPushButton::clicked, this, &TForm_Work::Button_PauseClick);
    connect(ui.Button_Stop, &QPushButton::clicked, this, &TForm_Work::Button_StopClick);
    connect(ui.Button_Test, &QPushButton::clicked, this, &TForm_Work::Button_TestClick);
    connect(Timer_Draw, &QTimer::timeout, this, &TForm_Work::Timer_DrawTimer);
    connect(Timer_Time, &QTimer::timeout, this, &TForm_Work::Timer_TimeTimer);
}

QWidget *TForm_Work::MainWindow() const
{
    FormHost *host = FormHost::Get();
    return host ? host->HostWindow() : nullptr;
}

// ---------------------------------------------------------------- set-up and showing

void TForm_Work::Init()
{
    g_Language.TranslateForm(this);
    connection->Init();
    dialogTitle = Tr("Select a picture file");
    pictureKindText = Tr("All Pictures");
    pauseText = Tr("Pause");
    continueText = Tr("Continue");

    // A saved work size of 5 mm or less is ignored, and the default in pictures stays.
    const int w = g_KernelWork.GetValueInt("XMM");
    const int h = g_KernelWork.GetValueInt("YMM");
    if (w > 5)
        pictures.workWidth = w;
    if (h > 5)
        pictures.workHeight = h;
    ui.Edit_WorkX->setText(QString::number(pictures.workWidth));
    ui.Edit_WorkY->setText(QString::number(pictures.workHeight));

    // The sliders clamp and call their handlers only on a change; the pixel size takes effect
    // once its choices exist (SetPixelSizeList below).
    const std::string speed = g_KernelWork.GetItem("Work", "BurnSpeed");
    if (!speed.empty())
        ui.TrackBar_BurnSpeed->setValue(std::atoi(speed.c_str()));
    const std::string size = g_KernelWork.GetItem("Work", "PixelSize");
    if (!size.empty())
        ui.TrackBar_PixelSize->setValue(std::atoi(size.c_str()));

    // The eleventh thumbnail slot is shown only for this exact main-window width. The paging code
    // reads its visibility to choose a page of 10 or 11 logos.
    if (QWidget *main = MainWindow(); main && main->width() == 1060) {
        ui.Image_Preview11->show();
        ui.suiButton2->move(ui.suiButton2->x() + 85, ui.suiButton2->y());
        g_Log.Write("ERROR 1060");
    }
    // The pixel-size choices start from 50 steps per mm. MachineConnected rebuilds them from the
    // controller's setting 100.
    SetPixelSizeList(50);
}

void TForm_Work::ShowPage()
{
    // Only the first call loads the logo list and the demo picture, builds the work area, fills
    // the thumbnails from index 0 and calls ScanPorts. Later calls only show the panel.
    if (firstShow) {
        firstShow = false;
        logoFiles = MC_WorkPicture::ListLogoFiles(XF_GetAppPath("logo"));
        XC_Res demo;
        // The demo picture may be prepared on the load worker, so it can still be pending when the
        // work area is built just below.
        if (demo.Load("DEMOPIC", "MYDATA"))
            LoadPictureData(demo.GetData(), demo.GetSize(), Picture::Jpeg);
        BuildWorkArea();
        ShowThumbnails(0);
        ScanPorts();
    }
    ShowPanel(ui.Panel_Work);
}

// ---------------------------------------------------------------- connection

bool TForm_Work::IsConnected() const { return g_MyGrbl.Status().IsConnected(); }

void TForm_Work::MachineConnected(const MC_ConnectionControls::Connection &connected)
{
    ui.Button_Home->setVisible(connected.homing);
    // A wall-drawer connection stops here: no OnMachineConnected call, no network worker and no
    // new pixel-size list.
    if (connected.wallDrawer)
        return;
    if (OnMachineConnected)
        OnMachineConnected();
    StartNetworkWorker();
    // The controller's setting 100 is parsed as a float, with 0 when it is not a number, and sets
    // the steps per mm for the pixel-size list.
    if (const std::string steps = g_MyGrbl.GetSetting("100"); !steps.empty())
        SetPixelSizeList(XF_ToFloat(steps, 0));
}

void TForm_Work::OnLinkChanged() { UpdateMachineControls(); }

std::vector<QWidget *> TForm_Work::MachineControls() const
{
    return {ui.CheckBox_TestLarser, ui.CheckBox_TestLarserWeek, ui.Button_XA, ui.Button_XD, ui.Button_YA,
            ui.Button_YD, ui.Button_ZA, ui.Button_ZD, ui.Button_Home};
}

void TForm_Work::UpdateMachineControls()
{
    // Only the link's state counts: while any page's job holds the machine, nothing here may send.
    const bool free = g_MyGrbl.Status().IsFree() && !connection->IsConnecting();
    for (QWidget *w : MachineControls())
        w->setEnabled(free);
    // Start and Test follow the same flag. Pause and Stop are set by the burn handlers instead.
    ui.Button_Start->setEnabled(free);
    ui.Button_Test->setEnabled(free);
}

void TForm_Work::SayBusy()
{
    ShowMessage(this, QMessageBox::Information, windowTitle(),
                Tr("A job is running on the machine. Nothing was sent; try again when it has ended."));
}

// Counts each run that started and whose end has not yet been heard. A Busy start gets the message
// but is not counted.
void TForm_Work::HandStarted(MC_HandJob::Start start)
{
    if (start == MC_HandJob::Start::Busy)
        SayBusy();
    else if (start == MC_HandJob::Start::Running)
        ++handRunsUnheard;
    UpdateMachineControls();
}

void TForm_Work::HandEnded()
{
    // The end of a run may be heard after the next run has started (a click as soon as the machine
    // was free): the light and the report are the newer run's then, and its own end settles them.
    if (handRunsUnheard > 0 && --handRunsUnheard > 0) {
        UpdateMachineControls();
        return;
    }
    // A laser test whose light did not come on shows its box unchecked.
    if (lightBox && !handJob.LightOn()) {
        const QSignalBlocker block(lightBox);
        lightBox->setChecked(false);
    }
    // Cleared after every settled end, so a later run's end never unchecks a box it did not turn
    // on.
    lightBox = nullptr;
    UpdateMachineControls();
    // The report is translated through the language table; an empty message means there is nothing
    // to tell.
    const std::string report = handJob.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QText(report));
}

void TForm_Work::Jog(const char *axis)
{
    // The step is written into the move as it stands: anything but a plain positive number would
    // move the wrong way, or not at all while the origin is still reset.
    const std::string step = Text(ui.Edit_Move->text());
    if (!XF_IsPositiveDecimal(step)) {
        QMessageBox::information(this, Tr("Notice"), Tr("The jog step must be a number above 0, such as 5 or 0.1."));
        return;
    }
    const int speed = g_KernelWork.GetMovingSpeed();
    if (const std::string refused = MC_JogRefusal(axis, step, speed); !refused.empty()) {
        // kLineNotSentText carries a %1 placeholder, which is filled with the refusal.
        ShowMessage(this, QMessageBox::Warning, windowTitle(), Tr(kLineNotSentText).arg(QText(refused)));
        return;
    }
    HandStarted(handJob.Jog(axis, step, speed));
}

// The click only starts Timer_Home; the home run starts on the next tick, 100 ms later.
void TForm_Work::Button_HomeClick() { SetTimerEnabled(Timer_Home, true); }

void TForm_Work::Timer_HomeTimer()
{
    // Stopped first, so the timer fires just once per click.
    Timer_Home->stop();
    HandStarted(handJob.Home());
}

void TForm_Work::CheckBox_TestLarserClick()
{
    QCheckBox *strong = ui.CheckBox_TestLarser, *weak = ui.CheckBox_TestLarserWeek;
    // Ignored while the box is disabled.
    if (!strong->isEnabled())
        return;
    const bool weakWasEnabled = weak->isEnabled();
    // The weak box is unchecked while it is disabled for a moment. Its own handler then returns at
    // its isEnabled check and starts no weak-light run. Its earlier enabled state is restored
    // afterwards.
    weak->setEnabled(false);
    weak->setChecked(false);
    weak->setEnabled(weakWasEnabled);
    const MC_HandJob::Start start = handJob.LaserTest(strong->isChecked());
    // A started run with the box checked is remembered in lightBox, so HandEnded can uncheck the
    // box if the light never came on.
    if (start == MC_HandJob::Start::Running && strong->isChecked())
        lightBox = strong;
    else if (start != MC_HandJob::Start::Running) {
        // A run that did not start unchecks the box with its signals blocked, so this handler is
        // not entered again.
        const QSignalBlocker block(strong);
        strong->setChecked(false);
    }
    HandStarted(start);
}

void TForm_Work::CheckBox_TestLarserWeekClick()
{
    QCheckBox *strong = ui.CheckBox_TestLarser, *weak = ui.CheckBox_TestLarserWeek;
    if (!weak->isEnabled())
        return;
    // The weak box stays disabled here. HandStarted's UpdateMachineControls enables it again when
    // the link is free, because it is one of the MachineControls.
    weak->setEnabled(false);
    const bool strongWasEnabled = strong->isEnabled();
    strong->setEnabled(false);
    // Same guard as in the strong handler: the strong box's handler returns while it is disabled,
    // so unchecking it starts no laser test.
    strong->setChecked(false);
    strong->setEnabled(strongWasEnabled);
    const MC_HandJob::Start start = handJob.WeakLight(weak->isChecked());
    if (start == MC_HandJob::Start::Running && weak->isChecked())
        lightBox = weak;
    else if (start != MC_HandJob::Start::Running) {
        const QSignalBlocker block(weak);
        weak->setChecked(false);
    }
    HandStarted(start);
}

// ---------------------------------------------------------------- pixel size, speed, work area

void TForm_Work::SetPixelSizeList(double stepsPerMm)
{
    // The list is rebuilt from steps per mm. Choices are parsed back with 0.1 as the value when a
    // text is not a number.
    pixelSizeList.clear();
    for (const std::string &size : MC_BurnRaster::PixelSizeList(stepsPerMm))
        pixelSizeList << QText(size);
    const int pos = ui.TrackBar_PixelSize->value();
    // The slider's position is applied only when it names a size other than the current one. This
    // is how Init's saved position takes effect once the list exists.
    if (pos >= 0 && pos < pixelSizeList.size() && XF_ToFloat(Text(pixelSizeList[pos]), 0.1) != pictures.pixelSize)
        TrackBar_PixelSizeChange();
}

void TForm_Work::TrackBar_PixelSizeChange()
{
    const int pos = ui.TrackBar_PixelSize->value();
    // Positions outside the list, or any position while the list is empty, are ignored.
    if (pixelSizeList.isEmpty() || pos < 0 || pos >= pixelSizeList.size())
        return;
    // The saved value is the slider position, not the size, so its meaning follows the list for
    // the current steps per mm.
    g_KernelWork.SetItemInt("Work", "PixelSize", pos);
    pictures.pixelSize = XF_ToFloat(Text(pixelSizeList[pos]), 0.1);
    DrawPreview();
}

void TForm_Work::TrackBar_BurnSpeedChange()
{
    // The index is kept here and passed to the job now. Button_StartClick passes it again before
    // each burn.
    burnSpeedIndex = ui.TrackBar_BurnSpeed->value();
    g_KernelWork.SetItemInt("Work", "BurnSpeed", burnSpeedIndex);
    BurnSpeedChanged();
}

void TForm_Work::Edit_WorkXKeyPress(QChar &key)
{
    const ushort c = key.unicode();
    if (c == 0x7f)
        return; // the Delete key: edits the text but types nothing
    // Digits, Backspace, the other characters below ':' and everything beyond ASCII pass.
    if (c <= 57 || c >= 128)
        SetTimerEnabled(Timer2, true);
    else
        key = QChar(0);
}

void TForm_Work::Timer2Timer()
{
    // A single shot: it is stopped before the edits are read.
    Timer2->stop();
    const QString x = ui.Edit_WorkX->text(), y = ui.Edit_WorkY->text();
    if (x.isEmpty() || y.isEmpty())
        return;
    // atoi reads leading digits only, for example "12abc" gives 12 and "abc" gives 0. Zero or a
    // negative size leaves the work area unchanged.
    const int w = std::atoi(Text(x).c_str());
    const int h = std::atoi(Text(y).c_str());
    if (w <= 0 || h <= 0)
        return;
    pictures.workWidth = w;
    pictures.workHeight = h;
    BuildWorkArea();
    // The sizes are saved only after the work area has been rebuilt with them.
    g_KernelWork.SetValueInt("XMM", w);
    g_KernelWork.SetValueInt("YMM", h);
}

QUrl TForm_Work::HelpAddress() const
{
    // The Chinese wiki is used only when the chosen language is not English and the system default
    // is Simplified Chinese. Otherwise the English wiki is used with the name untranslated.
    if (g_KernelWork.GetValueInt("LanguageId") != XC_Language::English &&
        XC_Language::GetDefaultLanguageId() == XC_Language::ChineseSimplified) {
        const QByteArray id = QUrl::toPercentEncoding(QText(g_Language.Translate(ProductName)));
        return QUrl(QString("http://%1/wikicn/doku.php?id=%2").arg(HelpHost, QString::fromLatin1(id)));
    }
    return QUrl(QString("http://%1/wiki/doku.php?id=%2").arg(HelpHost, ProductName));
}

void TForm_Work::Button_HELPClick()
{
    // NoBrowserText is the message given to OpenPage in case no browser opens the address.
    OpenPage(this, HelpAddress(), QString::fromStdString(g_Language.Translate(NoBrowserText)));
}

void TForm_Work::Timer_WidthTimer()
{
    // Runs once, 2 s after the page is built.
    Timer_Width->stop();
    QWidget *main = MainWindow();
    // The main window is widened until the Stop button plus a 20-pixel margin fits. It is never
    // made narrower.
    const int need = ui.Button_Stop->x() + ui.Button_Stop->width() + 20;
    if (main && main->width() < need)
        main->resize(need, main->height());
}

void TForm_Work::Label1Click() { SetTimerEnabled(Timer1, !Timer1->isActive()); }

void TForm_Work::Timer1Timer()
{
    // The blink test never talks into a closed link or into a job.
    if (g_MyGrbl.Status().IsFree())
        handJob.Lines({"M3", "M5"});
}

void TForm_Work::Label2Click()
{
    // A developer's conversion of "C:\Qt\test.jpg" into circles written to "c:\qt\222.nc". Both are
    // Windows paths: here they name no file and no folder, so nothing is read and nothing written.
    g_DebugTrace.Print("%s", "Label2Click: C:\\Qt\\test.jpg is a Windows path; nothing to convert");
}

// ---------------------------------------------------------------- pictures

// A loaded picture as the page shows it, made away from the page: its stages for the work area and
// pixel size at the request, processed in style 6 with lone dots cleared, and the chooser's previews.
struct PreparedPicture {
    // False until the load succeeds; stages and previews carry meaning only when it is true.
    bool ok = false;
    MC_WorkPicture stages;
    std::array<Picture, 6> previews;
};

namespace {

// stages is taken by value, so it works on its own copy of the page's settings and never touches
// the page's pictures.
PreparedPicture Prepare(MC_WorkPicture stages, const std::function<bool(MC_WorkPicture &)> &load)
{
    PreparedPicture p;
    p.stages = std::move(stages);
    p.ok = load(p.stages);
    if (!p.ok)
        return p;
    // A fresh picture is always processed in style 6, which is why TakePicture shows the style-6
    // controls.
    g_Gray.ApplyStyle(6, p.stages.working, p.stages.processed, 0);
    p.stages.ClearPixle();
    MC_GrayPreview::Render(p.stages.source, p.previews);
    return p;
}

// Whether a picture's header says it is small enough to be loaded at once; unknown is not small.
bool SmallPicture(QImageReader &reader, long long pixels)
{
    const QSize size = reader.size();
    // The product is computed in long long. For example, 50000 × 50000 is 2.5e9, which would
    // overflow an int.
    return size.isValid() && static_cast<long long>(size.width()) * size.height() <= pixels;
}

} // namespace

bool TForm_Work::LoadPictureFile(const std::string &path, std::function<void()> then)
{
    // A path whose format is not known returns false before any load, and then is never called.
    if (MC_WorkPicture::PictureFileFormat(path) == Picture::Unknown)
        return false;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    QImageReader reader(QString::fromLocal8Bit(path));
    // A file counts as small only when its size is known and below kWorkerBytes and its header
    // gives a pixel count within kWorkerPixels. An error reading the size makes it large.
    const bool small = !error && bytes < kWorkerBytes && SmallPicture(reader, kWorkerPixels);
    return LoadPicture(small, [path](MC_WorkPicture &stages) { return stages.LoadPictureFile(path); }, std::move(then));
}

bool TForm_Work::LoadPictureData(const void *data, size_t size, int format)
{
    // The worker keeps its own copy of the bytes.
    const QByteArray bytes(static_cast<const char *>(data), qsizetype(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader reads only the header through the buffer to learn the size; the decoding happens
    // in stages.LoadPictureData.
    const bool small = SmallPicture(reader, kWorkerPixels);
    return LoadPicture(small, [bytes, format](MC_WorkPicture &stages) {
        return stages.LoadPictureData(bytes.constData(), size_t(bytes.size()), format);
    });
}

bool TForm_Work::LoadPicture(bool small, std::function<bool(MC_WorkPicture &)> load, std::function<void()> then)
{
    // Only the work size and the pixel size go to the worker; the picture stages start empty.
    MC_WorkPicture settings;
    settings.workWidth = pictures.workWidth;
    settings.workHeight = pictures.workHeight;
    settings.pixelSize = pictures.pixelSize;
    auto work = [settings, load = std::move(load)] { return std::make_shared<PreparedPicture>(Prepare(settings, load)); };
    // take runs on the page's thread. It resets the cursor, installs the result and then calls
    // then, whether or not the picture was taken.
    auto take = [this, then = std::move(then)](const std::shared_ptr<PreparedPicture> &prepared) {
        UpdatePreparing();
        const bool ok = TakePicture(*prepared);
        if (then)
            then();
        return ok;
    };
    // A small picture is shown at once, unless a load runs: the newest load is the one shown.
    if ((small && !loadWorker.Busy()) || !loadWorker.Post(work, [take](std::shared_ptr<PreparedPicture> p) { take(p); }))
        return take(work());
    UpdatePreparing();
    return true;
}

bool TForm_Work::TakePicture(PreparedPicture &prepared)
{
    // Copied even when the load failed, so the flag always describes the latest attempt.
    pictures.loadTooLarge = prepared.stages.loadTooLarge;
    if (!prepared.ok) {
        // Only the too-large case is reported; any other failure leaves the current picture as it
        // was, without a message.
        if (pictures.loadTooLarge)
            ShowMessage(this, QMessageBox::Warning, windowTitle(), Tr(Picture::kTooLargeText));
        return false;
    }
    ++pictureVersion; // a style still under way was made for the picture before
    pictures.source = std::move(prepared.stages.source);
    pictures.working = std::move(prepared.stages.working);
    pictures.processed = std::move(prepared.stages.processed);
    pictures.dragX = pictures.dragY = 0;
    stylePreviews = std::move(prepared.previews);
    textCanvasSize = Image_Show->size();
    // Clearing the memo fires textChanged, so Memo_TextChange re-renders the empty text on the new
    // canvas size.
    ui.Memo_Text->clear();
    // Style 6 matches what Prepare already applied, so the detail slider is shown at its middle
    // position.
    ShowStyleControls(6);
    ShowImage(ui.Image_Pic, pictures.processed);
    DrawPreview();
    return true;
}

void TForm_Work::UpdatePreparing()
{
    if (IsPreparing())
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

bool TForm_Work::RefusedWhilePreparing()
{
    if (!IsPreparing())
        return false;
    ShowMessage(this, QMessageBox::Information, windowTitle(),
                Tr("The picture is still being prepared. Press the button again once it is shown."));
    return true;
}

void TForm_Work::Button_LoadPictureClick()
{
    QStringList patterns;
    for (const char *ext : {"jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "wmf", "tga"})
        patterns << QString("*.%1").arg(ext) << QString("*.%1").arg(QString(ext).toUpper());
    const QString filter = QString("%1 (%2)").arg(pictureKindText, patterns.join(' '));
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // When the Pictures folder is unknown or missing, the home folder is the default start folder.
    if (pictures.isEmpty() || !QDir(pictures).exists())
        pictures = QDir::homePath();
    const QString folder = QText(g_KernelWork.DialogFolder("Picture", Text(pictures)));
    const QString file = QFileDialog::getOpenFileName(this, dialogTitle, folder, filter);
    if (file.isEmpty())
        return;
    // The chosen file is handed to RememberDialogFolder under the "Picture" key, and DialogFolder
    // is asked with the same key on the next open.
    g_KernelWork.RememberDialogFolder("Picture", Text(file));
    ui.Memo_Text->clear();
    // The chooser shows the picture's styles once the picture is ready.
    LoadPictureFile(Text(file), [] {
        if (Form_ChoseGray)
            Form_ChoseGray->ShowPage();
    });
}

void TForm_Work::PastePicture()
{
    if (!g_Clipboard.HasBitmap())
        return;
    XC_MemSpace bmp;
    if (g_Clipboard.GetBitmap(bmp))
        LoadPictureData(bmp.Data(), bmp.Size(), Picture::Bmp);
}

void TForm_Work::Timer_CheckPasteTimer()
{
    const bool has = g_Clipboard.HasBitmap();
    // The button's state is changed only when it differs, so the check that runs every second does
    // not touch it otherwise.
    if (ui.Button_Paste->isEnabled() != has)
        ui.Button_Paste->setEnabled(has);
}

void TForm_Work::Button_GrayStyleClick()
{
    if (Form_ChoseGray)
        Form_ChoseGray->ShowPage();
}

void TForm_Work::suiButton4Click()
{
    // pictureVersion is bumped before the edit, so a style result still being made from the old
    // picture is dropped on arrival.
    ++pictureVersion;
    pictures.Invert();
    ShowImage(ui.Image_Pic, pictures.processed);
    DrawPreview();
}

void TForm_Work::suiButton5Click()
{
    ++pictureVersion;
    pictures.Flip();
    ShowImage(ui.Image_Pic, pictures.processed);
    DrawPreview();
}

void TForm_Work::suiButton6Click()
{
    ++pictureVersion;
    pictures.ClearPixle();
    ShowImage(ui.Image_Pic, pictures.processed);
    DrawPreview();
}

MC_BurnRaster::Frame TForm_Work::CalcBoundingBox() const
{
    // The work size is converted from mm to canvas pixels.
    const int W = MmToPixels(pictures.workWidth), H = MmToPixels(pictures.workHeight);
    // In text mode, the text canvas is clipped to the work size and measured with no drag offset.
    // Otherwise the processed picture is measured at its dragged position.
    if (!ui.Memo_Text->toPlainText().isEmpty())
        return MC_BurnRaster::CalcBoundingBox(pictures.text, std::min(W, pictures.text.Width()),
                                              std::min(H, pictures.text.Height()), 0, 0, pictures.pixelSize);
    return MC_BurnRaster::CalcBoundingBox(pictures.processed, W, H, pictures.dragX, pictures.dragY,
                                          pictures.pixelSize);
}

void TForm_Work::Button_ImageSizeClick()
{
    const MC_BurnRaster::Frame frame = CalcBoundingBox();
    // The width and height are the extents of the dark part in the frame's units.
    const float w = float(frame.maxX - frame.minX);
    const float h = float(frame.maxY - frame.minY);
    // The !(w > 0) form also rejects a NaN width or height.
    if (frame.empty || !(w > 0) || !(h > 0)) {
        QMessageBox::information(this, Tr("Image Size"), Tr("The picture has no dark part to measure."));
        return;
    }
    double nw = 0, nh = 0;
    // The dialog checks a typed size through this callback and stays open while it returns a text.
    const SizeRefusal refusal = [this, w, h](double width, double height) {
        const std::string refused = pictures.ImageSizeRefusal(w, h, width, height);
        return refused.empty() ? QString() : Tr(refused.c_str());
    };
    if (!RunImageSizeDialog || !RunImageSizeDialog(w, h, &nw, &nh, refusal))
        return;
    // The size is checked again when it is applied; a refusal here leaves the picture as it was.
    const std::string refused = pictures.ImageSize(w, h, nw, nh);
    if (!refused.empty()) {
        QMessageBox::information(this, Tr("Image Size"), Tr(refused.c_str()));
        return;
    }
    // The current style is re-applied with isolated dots removed, so the resized picture is shown
    // in the same style.
    ApplyGrayStyle(currentStyle, true);
}

QStringList TForm_Work::MemoLines() const
{
    const QString text = ui.Memo_Text->toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split('\n');
    // Example: "ab\ncd\n" splits into ab, cd and an empty line, and the last is dropped. A lone
    // "\n" gives two empty entries, of which one stays.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast(); // a closing line break starts no line of its own
    return lines;
}

QSize TForm_Work::RenderText()
{
    MC_WorkPicture::TextResult r = pictures.RenderText(MemoLines(), textFont, textCanvasSize);
    // The canvas is kept for paintEvent, and the text's own width and height are returned for
    // textSize.
    textCanvas = r.canvas;
    return QSize(r.width, r.height);
}

void TForm_Work::Memo_TextChange()
{
    textSize = RenderText();
    DrawPreview();
}

void TForm_Work::suiButton3Click()
{
    // The font database may list a family under its local name ("文泉驿微米黑" under a Chinese
    // locale) while the text box asks for it by its English one; the dialog finds only the listed
    // name, so it starts on the family the text box really got.
    QFont shown = textFont;
    shown.setFamilies({QFontInfo(textFont).family()});
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, shown, this);
    // The dialog adds a style name ("Regular") even when nothing was chosen.
    const bool unchanged = font.family() == shown.family() && font.pointSizeF() == shown.pointSizeF() &&
                           font.weight() == shown.weight() && font.italic() == shown.italic() &&
                           font.underline() == shown.underline() && font.strikeOut() == shown.strikeOut();
    if (!ok || unchanged)
        return;
    textFont = font;
    ui.Memo_Text->setFont(font);
    textSize = RenderText();
    DrawPreview();
}

// ---------------------------------------------------------------- thumbnails

void TForm_Work::ShowThumbnails(int first)
{
    // Slots 0 to 9 are always drawn; slot 10 only while Image_Preview11 is shown.
    for (int k = 0; k < 10; ++k)
        DrawThumbnail(k, first + k);
    if (!ui.Image_Preview11->isHidden())
        DrawThumbnail(10, first + 10);
}

void TForm_Work::DrawThumbnail(int slot, int index)
{
    QLabel *control = ImagePreviews[size_t(slot)];
    // The tag is reset before drawing, so a slot without a logo becomes unclickable.
    previewTags[size_t(slot)] = -1;
    QPixmap face = ui.Image_PreviewBg->pixmap();
    // WrapThumbnailIndex maps any index onto the logo list; a negative result means nothing is
    // shown in the slot.
    const int i = MC_WorkPicture::WrapThumbnailIndex(index, int(logoFiles.size()));
    if (i >= 0) {
        if (LoadThumbnailFile(ui.Image_PreviewPic, logoFiles[size_t(i)], 74, 74)) {
            const QPixmap thumb = ui.Image_PreviewPic->pixmap();
            // The thumbnail is centred in the 74-pixel box inside the frame's 2-pixel border. For
            // example, a 60-pixel-wide thumbnail is drawn at x = (74 − 60) / 2 + 2 = 9.
            QPainter(&face).drawPixmap((74 - thumb.width()) / 2 + 2, (74 - thumb.height()) / 2 + 2, thumb);
        }
        // The tag is set even when the file could not be shown, so clicking the empty frame still
        // tries to load that logo.
        previewTags[size_t(slot)] = i;
    }
    control->setPixmap(face);
}

void TForm_Work::OnPreviewClick(int slot) { LoadThumbnail(previewTags[size_t(slot)]); }

bool TForm_Work::LoadThumbnail(int index)
{
    // Refused while the load button is disabled, and for any index outside the logo list.
    if (index < 0 || index >= int(logoFiles.size()) || !ui.Button_LoadPicture->isEnabled())
        return false;
    return LoadPictureFile(logoFiles[size_t(index)]);
}

void TForm_Work::suiButton1Click()
{
    // One page holds 10 logos, or 11 while the eleventh slot is shown.
    const int k = ui.Image_Preview11->isHidden() ? 10 : 11;
    if (k < int(logoFiles.size()) && previewTags[0] >= 0)
        ShowThumbnails(previewTags[0] - k);
}

void TForm_Work::suiButton2Click()
{
    const int k = ui.Image_Preview11->isHidden() ? 10 : 11;
    if (k < int(logoFiles.size()) && previewTags[0] >= 0)
        ShowThumbnails(previewTags[0] + k);
}

bool TForm_Work::LoadThumbnailFile(QLabel *control, const std::string &path, int boxWidth, int boxHeight)
{
    XC_MemSpace bytes;
    if (!g_File.Read(path, bytes))
        return false;
    int format = Picture::Unknown;
    // The format is taken from the extension; any other name stays Unknown for Decode.
    if (XF_WildcardMatch(path, "*.png"))
        format = Picture::Png;
    else if (XF_WildcardMatch(path, "*.bmp"))
        format = Picture::Bmp;
    else if (XF_WildcardMatch(path, "*.jpg"))
        format = Picture::Jpeg;
    return ShowImageData(control, bytes.Data(), bytes.Size(), format, boxWidth, boxHeight);
}

bool TForm_Work::ShowImageData(QLabel *control, const void *data, size_t size, int format, int boxWidth,
                               int boxHeight)
{
    Picture picture;
    // A picture that does not decode, or does not fit into the box, leaves the label unchanged.
    if (!picture.Decode(data, size, format) || !MC_WorkPicture::FitIntoBox(picture, boxWidth, boxHeight))
        return false;
    return ShowImage(control, picture);
}

bool TForm_Work::ShowImage(QLabel *control, const Picture &picture)
{
    return ShowPicture(control, picture);
}

// ---------------------------------------------------------------- preview

void TForm_Work::BuildWorkArea()
{
    const int pw = ui.Panel_WorkShow->width(), ph = ui.Panel_WorkShow->height();
    bool scroll = false;
    // WorkAreaCanvasSize says whether the canvas is larger than the panel, and only then are the
    // scroll bars shown.
    const QSize canvas = pictures.WorkAreaCanvasSize(pw, ph, &scroll);
    // The canvas is anchored to the panel's bottom edge. With a panel 400 high and a canvas 1000
    // high, it starts at y = −600.
    Image_Show->setGeometry(0, ph - canvas.height(), canvas.width(), canvas.height());
    ui.ScrollBar_X->setVisible(scroll);
    ui.ScrollBar_Y->setVisible(scroll);
    if (scroll) {
        ui.ScrollBar_X->setMaximum(canvas.width() - pw);
        ui.ScrollBar_X->setValue(0);
        ui.ScrollBar_Y->setMaximum(canvas.height() - ph);
        // The vertical bar starts at its maximum. ScrollBar_YChange moves the canvas to y = −max,
        // which is the same bottom-anchored place: for 1000 over 400, max is 600 and y is −600.
        ui.ScrollBar_Y->setValue(ui.ScrollBar_Y->maximum());
    }
    DrawPreview();
    if (FormHost *host = FormHost::Get())
        host->SetStatusText();
}

// The canvas moves opposite to the scroll value, so it slides under the fixed panel.
void TForm_Work::ScrollBar_XChange() { Image_Show->move(-ui.ScrollBar_X->value(), Image_Show->y()); }

void TForm_Work::ScrollBar_YChange() { Image_Show->move(Image_Show->x(), -ui.ScrollBar_Y->value()); }

void TForm_Work::DrawPreview()
{
    if (Image_Show)
        Image_Show->update();
}

void TForm_Work::Image_ShowMouseDown(QPoint p)
{
    // MC_PreviewDrag holds the drag. It gets the press point, the current offset and whether Stop
    // is enabled.
    MC_PreviewDrag::Down(p, QPoint(pictures.dragX, pictures.dragY), ui.Button_Stop->isEnabled());
}

void TForm_Work::Image_ShowMouseMove(QPoint p)
{
    QPoint offset;
    // A move that MC_PreviewDrag does not accept leaves the offset unchanged.
    if (!MC_PreviewDrag::Move(p, &offset))
        return;
    pictures.dragX = offset.x();
    pictures.dragY = offset.y();
    DrawPreview();
}

void TForm_Work::Image_ShowMouseUp() { MC_PreviewDrag::Up(); }

void TForm_Work::ShowStyleControls(int style)
{
    if (style == 6) {
        currentStyle = 0; // the detail slider's handler stays silent while it is reset
        // The detail slider returns to its middle, which stands for a detail of 0 in
        // TrackBar_DetailChange.
        ui.TrackBar_Detail->setValue(ui.TrackBar_Detail->maximum() / 2);
        ui.Label_Detail->show();
        ui.TrackBar_Detail->show();
    } else {
        ui.Label_Detail->hide();
        ui.TrackBar_Detail->hide();
    }
    currentStyle = style;
}

void TForm_Work::ApplyGrayStyle(int style, bool removeDots)
{
    ShowStyleControls(style);
    // The current processed picture is captured as the base, so a style outside 1 to 8 leaves it
    // unchanged, apart from dot removal.
    MakeProcessed([style, removeDots, processed = pictures.processed](const Picture &working) {
        Picture out = processed;
        if (style >= 1 && style <= 8)
            g_Gray.ApplyStyle(style, working, out, 0);
        if (removeDots && out.IsValid())
            g_Gray.RemoveIsolatedDots(out);
        return out;
    });
}

void TForm_Work::TrackBar_DetailChange()
{
    if (currentStyle != 6)
        return;
    // Middle means 0. For example, with a maximum of 20 and a value of 15, the detail is 10 − 15 =
    // −5.
    const int detail = ui.TrackBar_Detail->maximum() / 2 - ui.TrackBar_Detail->value();
    MakeProcessed([detail](const Picture &working) {
        Picture out;
        g_Gray.AutoThreshold(working, out, detail);
        return out;
    });
}

void TForm_Work::MakeProcessed(std::function<Picture(const Picture &working)> make)
{
    // The working picture is shared with the worker, not copied.
    auto work = [make = std::move(make), working = pictures.working] { return make(working); };
    // The version is captured when the work is posted. take resets the cursor first, even for a
    // result it drops.
    auto take = [this, version = pictureVersion](Picture processed) {
        UpdatePreparing();
        if (version != pictureVersion)
            return; // another picture, or an edit of this one, came meanwhile
        pictures.processed = std::move(processed);
        ShowImage(ui.Image_Pic, pictures.processed);
        DrawPreview();
    };
    // The same pixel limit as for loading: small pictures are styled at once unless a style is
    // queued, so the newest style wins.
    const bool small = static_cast<long long>(pictures.working.Width()) * pictures.working.Height() <= kWorkerPixels;
    if ((small && !styleWorker.Busy()) || !styleWorker.Post(work, take)) {
        take(work());
        return;
    }
    UpdatePreparing();
}

// ---------------------------------------------------------------- workers

void TForm_Work::StartNetworkWorker()
{
    // Started only once; later connections leave it running.
    if (timerNetwork.IsEnabled())
        return;
    timerNetwork.SetInterval(500);
    timerNetwork.Start();
}

void TForm_Work::RunNetwork()
{
    // Stopped before AutoUpdate, so AutoUpdate is called once per start.
    timerNetwork.Stop();
    if (AutoUpdate)
        AutoUpdate();
}

bool TForm_Work::JobRunning() const { return burnJob.IsRunning(); }

void TForm_Work::BurnSpeedChanged() { burnJob.SetBurnSpeed(burnSpeedIndex); }

// ---------------------------------------------------------------- burn controls

void TForm_Work::Button_StartClick()
{
    if (RefusedWhilePreparing())
        return;
    MC_BurnJob::Snapshot snapshot;
    // Text mode burns the text canvas instead of the picture, using the same pixel size, work size
    // and drag offset.
    snapshot.text = !ui.Memo_Text->toPlainText().isEmpty();
    snapshot.picture = snapshot.text ? pictures.text : pictures.processed;
    snapshot.pixelSize = pictures.pixelSize;
    snapshot.workWidth = pictures.workWidth;
    snapshot.workHeight = pictures.workHeight;
    snapshot.offsetX = pictures.dragX;
    snapshot.offsetY = pictures.dragY;
    // The speed is passed again before the check, so the job and the refusal see the same index.
    burnJob.SetBurnSpeed(burnSpeedIndex);
    if (const std::string refused = MC_BurnJob::Refusal(snapshot, burnSpeedIndex); !refused.empty()) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(), Tr(kLineNotSentText).arg(QText(refused)));
        return;
    }
    // A start that the job refuses changes no controls.
    if (!burnJob.Start(std::move(snapshot)))
        return;
    // Timer_Draw and Timer_Time run only while a burn runs; JobEnded stops both.
    SetTimerEnabled(Timer_Draw, true);
    ui.Button_Pause->setText(pauseText);
    ui.Button_Pause->setEnabled(true);
    ui.Button_Stop->setEnabled(true);
    UpdateMachineControls();
    SetTimerEnabled(Timer_Time, true);
}

void TForm_Work::Button_PauseClick()
{
    if (!burnJob.IsPaused()) {
        // "Continue" comes when the controller says the machine stands (BurnHeld); until then
        // the machine may still move.
        burnJob.SetPause(true);
        ui.Button_Pause->setEnabled(false);
        return;
    }
    burnJob.SetPause(false);
    // Resuming restores the Pause text and restarts the elapsed-time clock.
    ui.Button_Pause->setText(pauseText);
    SetTimerEnabled(Timer_Time, true);
}

void TForm_Work::BurnHeld()
{
    // Stale holds are ignored: the job is no longer held or paused, or Stop is disabled because a
    // stop is under way.
    if (!burnJob.IsHeld() || !burnJob.IsPaused() || !ui.Button_Stop->isEnabled())
        return;
    ui.Button_Pause->setText(continueText);
    ui.Button_Pause->setEnabled(true);
    // The clock stands while the machine is held.
    SetTimerEnabled(Timer_Time, false);
}

void TForm_Work::Button_StopClick()
{
    // The burn ends with the safe stop: nothing to pause or continue meanwhile.
    ui.Button_Pause->setEnabled(false);
    ui.Button_Stop->setEnabled(false);
    burnJob.RequestStop();
}

void TForm_Work::Button_TestClick()
{
    if (RefusedWhilePreparing())
        return;
    MC_BurnJob::FrameSnapshot snapshot;
    // The test traces the same bounding frame that Button_ImageSizeClick measures, at the moving
    // speed.
    snapshot.frame = CalcBoundingBox();
    snapshot.movingSpeed = g_KernelWork.GetMovingSpeed();
    if (const std::string refused = MC_BurnJob::Refusal(snapshot); !refused.empty()) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(), Tr(kLineNotSentText).arg(QText(refused)));
        return;
    }
    if (!burnJob.Test(snapshot))
        return;
    UpdateMachineControls();
}

// The job keeps the elapsed time; the timer only shows its text once a second.
void TForm_Work::Timer_TimeTimer() { ui.Label_Time->setText(QText(burnJob.TickClock())); }

void TForm_Work::JobEnded()
{
    ui.Button_Pause->setText(pauseText);
    ui.Button_Pause->setEnabled(false);
    ui.Button_Stop->setEnabled(false);
    UpdateMachineControls();
    Timer_Draw->stop();
    Timer_Time->stop();
    // A final redraw takes the burn position from the preview.
    DrawPreview();
    const std::string report = burnJob.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QText(report));
}

void TForm_Work::TestEnded()
{
    // A frame test touches neither Pause nor Stop nor the timers, so only the machine controls and
    // the report follow.
    UpdateMachineControls();
    const std::string report = burnJob.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QText(report));
}
