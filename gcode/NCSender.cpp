/*
 * Runs the page that sends G-code: it loads a G-code or DXF file into a loader, draws a preview of
 * it, and starts, pauses, stops or test-runs a job on the connected controller. Small inputs are
 * loaded and drawn at once; big ones go to background workers whose results come back on the
 * user-interface thread, and UpdateWorkLock disables the page while any worker is busy. The state
 * (Idle, Running, Stopping, Testing) together with the link status decides which buttons act. The
 * loader is locked while a job or test holds its lines and is unlocked in SetIdleControls. Job
 * events reach this page as queued calls: progress redraws the preview, the held event turns Pause
 * into Continue, and the end events return the page to Idle and show the job's report.
 */
#include "NCSender.h"

#include "FormEvents.h"
#include "MC_DXF.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <filesystem>

// Starts as null; nothing in this file assigns it.
TForm_NCSender *Form_NCSender = nullptr;

namespace {

// Indexed by the page's Text… constants: the constructor copies TextCount entries as they are and
// Init replaces them with their translations, so the order here must match those constants.
const char *const kEnglish[] = {"Start", "Stop", "Pause", "Continue", "Stopping...", "This file is empty!",
                                "GCode File (*.nc;*.cnc;*.ngc;*.ncc;*.tap)", "All files (*.*)",
                                "AutoCAD DXF (*.dxf), CorelDraw DXF (*.dxf)",
                                "Please save this file as a DXF (*.dxf) file first.", "Notice"};

// A dialog filter: the name and its patterns ("*.nc;*.lnc"), matched whatever the letters' case.
QString Filter(const QString &name, const QString &patterns)
{
    // Example: Filter("GCode", "*.nc;*.dxf") gives "GCode (*.nc *.NC *.dxf *.DXF)".
    QStringList list;
    // SkipEmptyParts means that a doubled or trailing ';' adds no empty pattern.
    for (const QString &p : patterns.split(';', Qt::SkipEmptyParts)) {
        list << p;
        // The upper-case form is added only when it differs, so "*" or "*.NC" is listed once. A
        // pattern given in upper case gets no lower-case twin.
        if (p.toUpper() != p)
            list << p.toUpper();
    }
    return name + " (" + list.join(' ') + ")";
}

// Paths go to the loader and the settings as std::string in the local 8-bit encoding. Dialog names
// are converted with this function before use.
std::string Local(const QString &path) { return path.toLocal8Bit().toStdString(); }

// Looks the English text up in the language table and returns the translation as a QString.
QString Tr(const char *english) { return QString::fromStdString(g_Language.Translate(english)); }

// Shown when the job reports that a pause must wait for moves the controller has already planned.
constexpr const char *kTailText = "Every line of the file has gone to the controller, which cannot pause: it finishes the "
                                  "moves it has planned, laser and all. Stop stops the machine at once.";
// Shown on Pause when the controller is not a Grbl 1.x.
constexpr const char *kPlannedText = "This controller cannot pause at once: it first finishes the moves it has already "
                                     "planned, laser and all, then pauses. Stop stops the machine at once.";

// OnJobHeld fills %1 with the line number returned by ProgramPauseLine.
constexpr const char *kFilePauseText = "Paused: the file asks for a pause with M0 on line %1. Continue goes on; Stop "
                                       "ends the job.";

// Said the moment Pause acts and left open beside the page: Stop works without closing it first.
QMessageBox *SayAside(QWidget *parent, const QString &text, const char *name = "MessageBox_PauseWaits")
{
    // The box is created with new and is freed by Qt when closed. Any caller that keeps the
    // returned pointer must allow for it going away when the user closes the box.
    auto *box = new QMessageBox(QMessageBox::Information, QGuiApplication::applicationDisplayName(), text,
                                QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

// A size that cannot be read counts as 0 bytes, so such a file always takes the small path and is
// loaded on this thread.
long long FileBytes(const std::string &path)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(bytes);
}

} // namespace

QString NC_FaultMessage(const NCLineFault &fault)
{
    QString why;
    const QString word = QString::fromStdString(fault.word);
    switch (fault.kind) {
    case NCLineFault::None: return {};
    case NCLineFault::NotFinite: why = Tr("the number of %1 cannot be read").arg(word); break;
    case NCLineFault::OutOfRange: {
        // The unit selects one of three complete English sentences, so each one is translated as a
        // whole. Any unit other than " mm" or " mm/min" gets the sentence without a unit.
        const std::string unit = NC_RangeUnit(fault.word);
        why = Tr(unit == " mm"       ? "%1 lies beyond 1000000 mm"
                 : unit == " mm/min" ? "%1 lies beyond 1000000 mm/min"
                                     : "%1 lies beyond 1000000")
                  .arg(word);
        break;
    }
    case NCLineFault::TooLong: why = Tr("it is longer than 126 characters"); break;
    case NCLineFault::TooLongForController: why = Tr("it holds more than 79 characters without its blanks and comments"); break;
    case NCLineFault::Unreadable: why = Tr("the controller cannot read %1").arg(word); break;
    case NCLineFault::UnknownLetter: why = Tr("the controller does not know the letter of %1").arg(word); break;
    case NCLineFault::Unsupported: why = Tr("the controller does not run %1").arg(word); break;
    case NCLineFault::Repeated: why = Tr("%1 is given twice").arg(word); break;
    case NCLineFault::ModalGroup:
        why = Tr("%1 and %2 cannot stand on one line").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::Setting: why = Tr("%1 is a controller command, not G-code").arg(word); break;
    case NCLineFault::Negative: why = Tr("%1 cannot be negative").arg(word); break;
    case NCLineFault::LineNumber:
        why = Tr("the line number %1 lies beyond %2").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::UnusedWord: why = Tr("no command of the line uses %1").arg(word); break;
    case NCLineFault::ArcOffsets: why = Tr("the arc %1 has neither a radius R nor an offset I or J").arg(word); break;
    case NCLineFault::Mode: {
        // Any mode other than the two named ones falls through to the G54 sentence.
        const std::string left = NC_ModeLeft(fault.word);
        why = Tr(left == "XY plane"          ? "%1 would leave the XY plane every job runs in"
                 : left == "feed per minute" ? "%1 would leave the feed per minute every job runs in"
                                             : "%1 would leave the work coordinates G54 every job runs in")
                  .arg(word);
        break;
    }
    case NCLineFault::ToolNumber:
        why = Tr("the tool number %1 lies beyond %2").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::NoSlot:
        why = Tr("the controller has no coordinate system %1 for G10 (P0 to %2)").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::ArcRadius:
        why = Tr("the radius %1 is too small for the arc's chord of %2 mm").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::ArcClosed: why = Tr("an arc given by the radius %1 cannot end where it starts").arg(word); break;
    case NCLineFault::ArcEnd:
        why = Tr("the arc's end %1 lies %2 mm off the circle through its start").arg(word, QString::fromStdString(fault.other));
        break;
    case NCLineFault::ArcFar:
        why = Tr("the arc lies too far from the origin (%1) for the controller to check it").arg(word);
        break;
    case NCLineFault::JobMove: why = Tr("the job leaves out %1, and the line moves the machine").arg(word); break;
    }
    return Tr("Line %1 cannot be sent: %2.").arg(fault.line).arg(why);
}

// Makes the case-insensitive dialog filter available outside this file.
QString NC_FileFilter(const QString &name, const QString &patterns) { return Filter(name, patterns); }

// The loader works in a temporary file, and the job drives the shared link and kernel-work
// objects.
TForm_NCSender::TForm_NCSender(QWidget *parent)
    : FormPage(parent), m_Loader(XF_GetTempPath("TempLoadNC")), m_NcFolder(XF_GetAppPath("nc")),
      m_Job(g_MyGrbl, g_KernelWork)
{
    ui.setupUi(this);
    ui.Image1->setFixedSize(kPreviewWidth, kPreviewHeight);
    // The label stays hidden until ShowSpeed first fills it in (Init calls it through
    // TrackBar_SpeedChange).
    ui.Label_Speed->setVisible(false);
    // The texts stay in English until Init translates them.
    for (int i = 0; i < TextCount; ++i)
        m_Texts[i] = kEnglish[i];
    Timer_Redraw.setInterval(1000);
    Timer_Time.setInterval(1000);
    // Single-shot: one second after the page locks, the lambda below switches the bar to its busy
    // indicator if the page is still locked.
    Timer_Progress.setSingleShot(true);
    Timer_Progress.setInterval(1000);
    // No share of the work is known: the bar only shows that it goes on.
    connect(&Timer_Progress, &QTimer::timeout, this, [this] {
        if (!m_Locked)
            return;
        // The current value is saved so UpdateWorkLock can restore it when the range goes back to
        // 0 to 100.
        m_ProgressShown = ui.ProgressBar_Done->value();
        // A range of 0 to 0 makes a QProgressBar show a busy indicator instead of a share.
        ui.ProgressBar_Done->setRange(0, 0);
    });

    connect(ui.Button_Load, &QPushButton::clicked, this, [this] { Button_LoadClick(); });
    connect(ui.Button_DXF, &QPushButton::clicked, this, [this] { Button_DXFClick(); });
    connect(ui.Button_Start, &QPushButton::clicked, this, [this] { Button_StartClick(); });
    connect(ui.Button_Pause, &QPushButton::clicked, this, [this] { Button_PauseClick(); });
    connect(ui.Button_Test, &QPushButton::clicked, this, [this] { Button_TestClick(); });
    connect(ui.TrackBar_Speed, &QSlider::valueChanged, this, [this] { TrackBar_SpeedChange(); });
    connect(ui.ListView_Files, &QListWidget::itemSelectionChanged, this, [this] { ListView_FilesChange(); });
    connect(ui.ListView_Files, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // A left click on the item a right click selected loads it now.
        if (ItemPath(item) != m_ListLoaded)
            ListView_FilesChange();
    });
    // The viewport is watched to catch right clicks before the list acts on them (see
    // eventFilter).
    m_FilesViewport = ui.ListView_Files->viewport();
    m_FilesViewport->installEventFilter(this);
    connect(ui.Radio_ModeLine, &QRadioButton::clicked, this, [this] { Radio_ModeLineClick(); });
    connect(&Timer_Time, &QTimer::timeout, this, [this] { Timer_TimeTimer(); });
    connect(&Timer_Redraw, &QTimer::timeout, this, [this] { Timer_RedrawTimer(); });

    // DXF conversion translates its messages through the language table and receives the stop
    // flag, so a newer load can end it early.
    m_Loader.DxfToGCode = [](const std::string &path, NCLines &gcode, std::string &error,
                             const std::atomic<bool> *stop) {
        return NC_DxfToGCodeTranslated(
            path, gcode, error, [](const std::string &english) { return g_Language.Translate(english); }, stop);
    };

    // The workers only post to the user-interface thread; the calls die with the page.
    MC_NCJob::Events events;
    // The pass and the line count are captured by value. The machine's acknowledged X and Y are
    // read when the queued call runs.
    events.passDone = [this](int pass, int64_t done) {
        QMetaObject::invokeMethod(
            this, [this, pass, done] { ShowDisplay(m_Preview.DrawProgress(pass, done, m_Job.AckX(), m_Job.AckY())); },
            Qt::QueuedConnection);
    };
    events.clockOff = [this] { QMetaObject::invokeMethod(this, [this] { Timer_Time.stop(); }, Qt::QueuedConnection); };
    events.jobEnd = [this] { QMetaObject::invokeMethod(this, [this] { OnJobEnd(); }, Qt::QueuedConnection); };
    events.testEnd = [this] { QMetaObject::invokeMethod(this, [this] { OnTestEnd(); }, Qt::QueuedConnection); };
    m_Job.SetEvents(std::move(events));
    m_Job.SetHeldEvent([this] { QMetaObject::invokeMethod(this, [this] { OnJobHeld(); }, Qt::QueuedConnection); });
    // The machine's state comes from the link alone.
    connect(&g_MyGrbl.Notifier(), &MC_LinkNotifier::Changed, this, &TForm_NCSender::OnLinkChanged);
    // The controls are set from the link's state at creation, before any Changed signal arrives.
    UpdateMachineControls();
    ConnectPictureRoute();

    SetupFiles();
    SetupText();
}

// The override cursor was pushed in UpdateWorkLock while the page was locked. Without this
// restore, the whole window would keep the busy cursor.
TForm_NCSender::~TForm_NCSender()
{
    // The workers finish their work as they go; their results are dropped. The cursor is the
    // window's, not the page's.
    if (m_Locked)
        QApplication::restoreOverrideCursor();
    // Asks any running job to stop, since its event handlers point at this page.
    m_Job.RequestStop();
}

void TForm_NCSender::Init()
{
    // Translates the page's widgets and then its own texts.
    g_Language.TranslateForm(this);
    for (int i = 0; i < TextCount; ++i)
        m_Texts[i] = QString::fromStdString(g_Language.Translate(kEnglish[i]));

    // 50 stands in as the steps-per-mm value until a connected controller supplies its own value
    // (see OnConnected).
    SetPixelSizeList(50);
    const std::string pixelSize = g_KernelWork.GetItem("NCSender", "PixelSize");
    if (!pixelSize.empty())
        ui.ComboBox_PixelSize->setEditText(QString::fromStdString(pixelSize));
    else
        ui.ComboBox_PixelSize->setCurrentIndex(0);
    // A stored 0 (nothing saved yet) becomes position 100, which is a job speed of 100 × 20 =
    // 2000.
    int position = g_KernelWork.GetItemInt("NCSender", "SpeedPos");
    if (position == 0)
        position = 100;
    {
        // The job speed must follow the position even when it does not change the slider.
        const QSignalBlocker block(ui.TrackBar_Speed);
        ui.TrackBar_Speed->setValue(position);
    }
    // Besides setting the job speed, this saves the position and shows the speed.
    TrackBar_SpeedChange();
    InitText();
}

void TForm_NCSender::ShowPage()
{
    ShowPanel(ui.Panel_Work);
    // The flag is a static local, so it is shared by every instance of the class. The marker, the
    // default picture and the first drawing are loaded on the first show in the program only.
    static bool shown = false;
    if (!shown) {
        shown = true;
        m_Preview.LoadMarker();
        LoadDefaultPicture();
        DrawProgress();
    }
}

void TForm_NCSender::SetPixelSizeList(double stepsPerMm)
{
    // The chosen size stays when it is set; a new list without one starts at its first size.
    QComboBox *box = ui.ComboBox_PixelSize;
    // Blocking the box's signals means that clearing and refilling it emits no change signals.
    const QSignalBlocker block(box);
    const QString text = box->currentText();
    box->clear();
    for (const std::string &item : NC_PixelSizeList(stepsPerMm))
        box->addItem(QString::fromStdString(item));
    if (!text.isEmpty())
        box->setEditText(text);
    else
        box->setCurrentIndex(0);
}

void TForm_NCSender::OnLinkChanged()
{
    if (g_MyGrbl.Status().IsConnected())
        OnConnected();
    else
        OnDisconnected();
}

void TForm_NCSender::OnConnected()
{
    // The setting is read as text. Only a non-empty value that differs from the one last shown
    // rebuilds the list, so reconnecting to the same controller keeps the list and the chosen
    // size.
    const std::string steps = g_MyGrbl.GetSetting("100");
    if (!steps.empty() && steps != m_StepsShown) {
        m_StepsShown = steps;
        SetPixelSizeList(XF_ToFloat(steps, 0.0));
    }
    UpdateMachineControls();
    FollowLaserMode();
    ShowSpeed(); // the machine's maximum rate may cap the job speed now, or no more
}

// Returns 0 when no controller is connected or when neither setting holds a positive rate.
// Example: "110" = 5000 and "111" = 3000 gives 3000; if "111" is missing or 0, the result is 5000.
int TForm_NCSender::MachineMaxRate() const
{
    if (!g_MyGrbl.Status().IsConnected())
        return 0;
    // A move in X and Y goes no faster than the slower axis allows along it.
    int rate = 0;
    for (const char *number : {"110", "111"}) {
        const int r = int(XF_ToFloat(g_MyGrbl.GetSetting(number), 0.0));
        if (r > 0)
            rate = rate > 0 ? std::min(rate, r) : r;
    }
    return rate;
}

void TForm_NCSender::ShowSpeed()
{
    // The slider counts in steps of 20: position 150 means 3000, and a machine maximum of 2500
    // makes the label show 2500.
    const int speed = ui.TrackBar_Speed->value() * 20, machineMax = MachineMaxRate();
    ui.Label_Speed->setText(QString::number(machineMax > 0 ? std::min(speed, machineMax) : speed));
    ui.Label_Speed->setVisible(true);
}

bool TForm_NCSender::JobLaserMode() const
{
    // Without a controller, the setting alone: the next controller is taken to be a laser's.
    return g_KernelWork.GetValueInt("LaserMode") != 0 &&
           (!g_MyGrbl.Status().IsConnected() || g_MyGrbl.Machine().LaserCapable());
}

void TForm_NCSender::FollowLaserMode()
{
    // The preview is redrawn only when the page is idle, the laser mode differs from the one the
    // preview was drawn in, and lines are loaded.
    if (m_State != State::Idle || JobLaserMode() == m_PreviewLaserMode || m_Loader.Lines()->size() == 0)
        return;
    LoadPreview();
    DrawProgress();
}

void TForm_NCSender::OnDisconnected()
{
    // Clearing this makes the next connection rebuild the size list even if it reports the same
    // value.
    m_StepsShown.clear();
    // A running job is asked to stop. UpdateMachineControls below then disables Start, because the
    // state is neither Running nor Idle.
    if (m_State == State::Running) {
        m_Job.RequestStop();
        m_State = State::Stopping;
        ui.Button_Start->setText(m_Texts[TextStopping]);
        ui.Button_Pause->setEnabled(false);
    }
    UpdateMachineControls();
    FollowLaserMode();
    ShowSpeed(); // the machine's maximum rate may cap the job speed now, or no more
}

void TForm_NCSender::UpdateMachineControls()
{
    // Only the link's state counts: while any page's job holds the machine, nothing here may send
    // and no file is loaded under it.
    const MC_LinkStatus status = g_MyGrbl.Status();
    const bool idle = m_State == State::Idle;
    // While the job runs, Start stays enabled because it then acts as Stop.
    ui.Button_Start->setEnabled(m_State == State::Running || (idle && status.IsFree()));
    ui.Button_Test->setEnabled(idle && status.IsFree());
    // Loading is allowed only while this page is idle and no job of any kind holds the link.
    const bool loadable = idle && status.job == MC_JobKind::None;
    ui.Button_Load->setEnabled(loadable);
    ui.Button_DXF->setEnabled(loadable);
    ui.GroupBox_NewImage->setEnabled(loadable);
    ui.GroupBox_NewText->setEnabled(loadable);
}

bool TForm_NCSender::IsWorking() const
{
    // A picture build is tracked by a flag; the rest are workers that report when they are busy.
    return m_TextWorker.Busy() || m_DecodeWorker.Busy() || m_PictureBusy || m_LoadWorker.Busy() ||
           m_PreviewWorker.Busy() || m_ExportWorker.Busy();
}

void TForm_NCSender::UpdateWorkLock()
{
    const bool busy = IsWorking();
    // The method acts only on a change, so each setOverrideCursor is matched by exactly one
    // restore.
    if (busy == m_Locked)
        return;
    m_Locked = busy;
    ui.Panel_Work->setEnabled(!busy);
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        Timer_Progress.start();
        return;
    }
    QApplication::restoreOverrideCursor();
    Timer_Progress.stop();
    // A maximum of 0 means the busy indicator was showing.
    if (ui.ProgressBar_Done->maximum() == 0) {
        ui.ProgressBar_Done->setRange(0, 100);
        ui.ProgressBar_Done->setValue(m_ProgressShown); // the last job's, until a new file replaces it
    }
}

// route runs the load on a given loader; then receives whether the load succeeded.
void TForm_NCSender::RunLoad(bool big, LoadRoute route, std::function<void(bool)> then)
{
    // Lines are judged as the controller connected now reads them.
    const bool connected = g_MyGrbl.Status().IsConnected();
    // Without a controller, lines are judged as for Grbl 1.1 with a default build.
    m_Loader.SetFirmware(connected ? NC_FirmwareOf(g_MyGrbl.Version()) : NCFirmware::Grbl11);
    m_Loader.SetBuild(connected ? NC_BuildOf(g_MyGrbl.BuildKnown(), g_MyGrbl.BuildOptions()) : NCBuild{});
    auto finish = [this, then = std::move(then)](MC_NCLoader::Result result) {
        const bool loaded = AfterLoad(result);
        if (then)
            then(loaded);
    };
    // A small input is loaded at once, unless a load runs: the working file has one writer at a time.
    if (!big && !m_LoadWorker.Busy()) {
        // The replaced lines are handed to the load worker to free, as on the worker path below.
        std::shared_ptr<const NCLines> old = m_Loader.Lines();
        finish(route(m_Loader));
        m_LoadWorker.Dispose(std::move(old));
        return;
    }
    // A big load while a job holds the loader ends as Busy without starting.
    if (m_Loader.IsLocked()) {
        finish(MC_NCLoader::Result::Busy);
        return;
    }
    // The worker loads into a loader of its own; the page's takes the outcome on this thread.
    auto loader = std::make_shared<MC_NCLoader>(m_Loader.WorkingFile());
    loader->ReadLnc = m_Loader.ReadLnc;
    loader->DxfToGCode = m_Loader.DxfToGCode;
    loader->SetFirmware(m_Loader.Firmware());
    loader->SetBuild(m_Loader.Build());
    // A newer load stops this one early: its result would be dropped anyway.
    const bool posted = m_LoadWorker.Post([loader, route](const std::atomic<bool> &stop) {
        // The loader points at the worker's stop flag only while the route runs. The pointer is
        // cleared before the flag can go away.
        loader->Stop = &stop;
        const MC_NCLoader::Result result = route(*loader);
        loader->Stop = nullptr;
        return result;
    },
                                          [this, loader, finish](MC_NCLoader::Result result) {
                                              // A job may have taken the loaded file meanwhile.
                                              if (m_Loader.IsLocked()) {
                                                  result = MC_NCLoader::Result::Busy;
                                              } else {
                                                  // The lines replaced go on the worker: freeing
                                                  // millions of them takes a while.
                                                  std::shared_ptr<const NCLines> old = m_Loader.Lines();
                                                  m_Loader.Adopt(*loader, result);
                                                  m_LoadWorker.Dispose(std::move(old));
                                              }
                                              UpdateWorkLock();
                                              finish(result);
                                          });
    // When the worker takes no task, the load runs here on the page's own loader.
    if (!posted) {
        finish(route(m_Loader));
        return;
    }
    // The page is locked only after the task is posted, so that the worker already reports itself
    // busy.
    UpdateWorkLock();
}

void TForm_NCSender::LoadGeneratedText(const std::string &text, std::function<void(bool)> then)
{
    // Text of at least kLoadWorkerBytes bytes is loaded on the worker. The preview is redrawn only
    // after a successful load.
    RunLoad(static_cast<long long>(text.size()) >= kLoadWorkerBytes,
            [text](MC_NCLoader &loader) { return loader.LoadGCodeText(text); },
            [this, then = std::move(then)](bool loaded) {
                if (loaded)
                    DrawProgress();
                if (then)
                    then(loaded);
            });
}

QString TForm_NCSender::GCodeFolder()
{
    // The folder is the last one remembered under "GCode"; the home folder is used when none is
    // remembered.
    return QString::fromLocal8Bit(g_KernelWork.DialogFolder("GCode", QDir::homePath().toLocal8Bit().toStdString()));
}

void TForm_NCSender::Button_LoadClick()
{
    const QString filter = Filter(m_Texts[TextGCodeFile], "*.nc;*.lnc;*.cnc;*.ngc;*.ncc;*.txt;*.tap;*.dxf") + ";;" +
                           Filter(m_Texts[TextAllFiles], "*");
    const QString name = QFileDialog::getOpenFileName(this, QString(), GCodeFolder(), filter);
    if (name.isEmpty())
        return;
    g_KernelWork.RememberDialogFolder("GCode", Local(name));
    OpenNCFile(Local(name));
}

void TForm_NCSender::Button_DXFClick()
{
    const QString filter =
        Filter(m_Texts[TextDxfFile], "*.dxf");
    const QString name = QFileDialog::getOpenFileName(this, QString(), GCodeFolder(), filter);
    if (name.isEmpty())
        return;
    g_KernelWork.RememberDialogFolder("GCode", Local(name));
    // The dialog also accepts a typed name, so a .cdr, .dwg or .ai file can still arrive here. It
    // gets a notice instead of a load.
    if (XF_WildcardMatch(Local(name), "*.cdr;*.dwg;*.ai")) {
        QMessageBox::information(this, m_Texts[TextNotice], m_Texts[TextSaveAsDxf], QMessageBox::Ok);
        return;
    }
    OpenNCFile(Local(name));
}

bool TForm_NCSender::AfterLoad(MC_NCLoader::Result result)
{
    // Only Loaded returns true. Busy and Stopped fail without any message.
    switch (result) {
    case MC_NCLoader::Result::Loaded:
        break;
    case MC_NCLoader::Result::Empty:
        QMessageBox::information(this, ProgramTitle(), m_Texts[TextEmpty]);
        return false;
    case MC_NCLoader::Result::Outside: {
        const NCExtents &e = m_Loader.RefusedExtents();
        QMessageBox::information(
            this, ProgramTitle(),
            Tr("The drawing lies outside the work area: X from %1 to %2 mm, Y from %3 to %4 mm.")
                .arg(e.minX, 0, 'f', 2)
                .arg(e.maxX, 0, 'f', 2)
                .arg(e.minY, 0, 'f', 2)
                .arg(e.maxY, 0, 'f', 2));
        return false;
    }
    case MC_NCLoader::Result::Failed:
        QMessageBox::warning(this, ProgramTitle(),
                             m_Loader.Fault().kind != NCLineFault::None
                                 ? NC_FaultMessage(m_Loader.Fault())
                                 : QString::fromStdString(m_Loader.ErrorText()));
        return false;
    case MC_NCLoader::Result::Busy:
    case MC_NCLoader::Result::Stopped:
        return false;
    }
    // A speed position taken from the file moves the slider. This fires TrackBar_SpeedChange,
    // which also saves the new position.
    if (m_Loader.SpeedPos() > 0)
        ui.TrackBar_Speed->setValue(m_Loader.SpeedPos());
    if (!m_Loader.LeftOut().empty())
        ShowMessage(this, QMessageBox::Information, ProgramTitle(),
                    Tr("The job leaves out lines that move nothing: %1.")
                        .arg(QString::fromStdString(NC_LeftOutText(
                            m_Loader.LeftOut(), 3, [](const char *english) { return g_Language.Translate(english); }))));
    // The speed said is the one the machine will do: the controller caps a feed at its maximum rate.
    const int machineMax = MachineMaxRate();
    // Only one speed notice is shown: the machine's cap takes precedence over the slider's cap.
    // The second notice names kNCMaxSpeedPos × 20 mm/min.
    if (machineMax > 0 && m_Loader.Feed() > machineMax)
        ShowMessage(this, QMessageBox::Information, ProgramTitle(),
                    Tr("The file's speed F%1 is above the machine's maximum: the machine's maximum is %2 mm/min.")
                        .arg(m_Loader.Feed())
                        .arg(machineMax));
    else if (m_Loader.CutFeed() > 0)
        ShowMessage(this, QMessageBox::Information, ProgramTitle(),
                    Tr("The file's speed F%1 is above the speed slider's maximum: the job runs at %2 mm/min.")
                        .arg(m_Loader.CutFeed())
                        .arg(kNCMaxSpeedPos * 20));
    // A new file starts with nothing done: the last job's lines and time are not this file's.
    m_Job.ClearProgress();
    ui.ProgressBar_Done->setValue(0);
    m_Seconds = 0;
    ui.Label_Time->setText(QString::fromStdString(MC_NCJob::ClockText(0)));
    // The preview follows the new lines, on a worker when the file is big.
    LoadPreview();
    return true;
}

void TForm_NCSender::ShowSize()
{
    const NCExtents &e = m_Loader.Extents();
    // The size shown is maxX by maxY; the minima are not subtracted.
    ui.Label2->setText(QString::asprintf("%0.2f mm X %0.2f mm", e.maxX, e.maxY));
}

void TForm_NCSender::LoadPreview()
{
    const std::shared_ptr<const NCLines> lines = m_Loader.Lines();
    const NCExtents extents = m_Loader.Extents();
    // A small file is drawn at once; a big one on a worker while the page waits, so the window
    // keeps answering. A load that comes while a drawing runs is drawn after it, and wins.
    const int w = m_Preview.Width(), h = m_Preview.Height();
    // The laser mode the preview is drawn in is recorded so FollowLaserMode can tell when a redraw
    // is needed.
    const bool laserMode = m_PreviewLaserMode = JobLaserMode();
    if (lines->size() < kPreviewWorkerLines && !m_PreviewWorker.Busy()) {
        AdoptPreview(MC_NCPreview::Prepare(w, h, *lines, extents, laserMode));
        return;
    }
    ui.Label2->setText(QString::fromStdString(g_Language.Translate("Drawing the preview ...")));
    const bool posted = m_PreviewWorker.Post(
        [lines, extents, w, h, laserMode] { return MC_NCPreview::Prepare(w, h, *lines, extents, laserMode); },
        [this](MC_NCPreview::Prepared prepared) {
            UpdateWorkLock();
            OnPreviewDrawn(std::move(prepared));
        });
    // If the worker takes no task, the drawing is prepared here, which blocks the page until it is
    // done.
    if (!posted) {
        AdoptPreview(MC_NCPreview::Prepare(w, h, *lines, extents, laserMode));
        return;
    }
    UpdateWorkLock();
}

void TForm_NCSender::AdoptPreview(MC_NCPreview::Prepared prepared)
{
    m_Preview.Adopt(std::move(prepared));
    // The previous drawing goes on the worker: a big file's takes a while to free.
    m_PreviewWorker.Dispose(std::make_shared<MC_NCPreview::Prepared>(std::move(prepared)));
    ShowSize();
}

void TForm_NCSender::OnPreviewDrawn(MC_NCPreview::Prepared prepared)
{
    AdoptPreview(std::move(prepared));
    DrawProgress();
}

void TForm_NCSender::OpenNCFile(const std::string &name)
{
    // DXF files use a byte threshold of their own to choose between the worker and the spot.
    const long long big = XF_WildcardMatch(name, "*.dxf") ? kDxfWorkerBytes : kLoadWorkerBytes;
    RunLoad(FileBytes(name) >= big, [name](MC_NCLoader &loader) { return loader.OpenNCFile(name); },
            [this](bool loaded) {
                if (!loaded)
                    return;
                DrawProgress();
                // A file opened by hand disables the size buttons and clears the generated G-code
                // texts, so Radio_ModeLine cannot reload text from an earlier source.
                ui.Button_NewSize->setEnabled(false);
                ui.Button_ResetSize->setEnabled(false);
                m_GCodeFull.clear();
                m_GCodeCut.clear();
                m_GCodeLine.clear();
            });
}

void TForm_NCSender::LoadNCFile(const std::string &name)
{
    // Unlike OpenNCFile, this leaves the generated texts alone and redraws the progress whatever
    // the load's outcome.
    RunLoad(FileBytes(name) >= kLoadWorkerBytes, [name](MC_NCLoader &loader) { return loader.LoadNCFile(name); },
            [this](bool) { DrawProgress(); });
}

void TForm_NCSender::ListView_FilesChange()
{
    const QList<QListWidgetItem *> selected = ui.ListView_Files->selectedItems();
    // A disabled Load button means the page is not idle or a job holds the link, so selections in
    // the list load nothing then.
    if (!ui.Button_Load->isEnabled() || selected.isEmpty())
        return;
    QListWidgetItem *item = selected.front();
    // The path is remembered so that a later click on the same item does not load it again.
    m_ListLoaded = ItemPath(item);
    LoadNCFile(m_ListLoaded);
}

bool TForm_NCSender::eventFilter(QObject *watched, QEvent *event)
{
    // A right click picks the item for the menu; it must not replace the file on show.
    // Compared by address only: the filter also sees the list's last events while it is destroyed.
    if (event->type() == QEvent::MouseButtonPress && watched == m_FilesViewport &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        // With the list's signals blocked, making the item current fires no selection change and
        // therefore no load. Clearing m_ListLoaded lets a later left click on that item load it.
        QListWidgetItem *item = ui.ListView_Files->itemAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        const QSignalBlocker block(ui.ListView_Files);
        if (item) {
            ui.ListView_Files->setCurrentItem(item);
            m_ListLoaded.clear();
        }
        m_FilesViewport->update();
        // The press is consumed, so the list never sees the right click.
        return true;
    }
    return FormPage::eventFilter(watched, event);
}

void TForm_NCSender::Radio_ModeLineClick()
{
    // Only the Line mode with generated text reloads anything. An empty text loads nothing.
    if (!ui.Radio_ModeLine->isChecked() || m_GCodeLine.empty())
        return;
    LoadGeneratedText(m_GCodeLine);
}

void TForm_NCSender::DrawProgress()
{
    // Drawing now would put progress over the old file's preview.
    if (m_PreviewWorker.Busy())
        return; // the drawing of the new file is not there yet
    const MC_NCJob::Snapshot s = m_Job.Progress();
    // The preview marks the lines done in the current pass and the machine's acknowledged
    // position.
    ShowDisplay(m_Preview.DrawProgress(s.pass, s.linesDone, m_Job.AckX(), m_Job.AckY()));
}

void TForm_NCSender::ShowDisplay(const Picture &display)
{
    ui.Image1->setPixmap(QPixmap::fromImage(display.Image()));
}

void TForm_NCSender::Button_StartClick()
{
    if (m_State == State::Running) {
        // The job ends with the safe stop: nothing to pause or continue meanwhile.
        m_State = State::Stopping;
        ui.Button_Start->setText(m_Texts[TextStopping]);
        ui.Button_Start->setEnabled(false);
        ui.Button_Pause->setEnabled(false);
        m_Job.RequestStop();
        return;
    }
    // While Stopping or Testing, the button does nothing.
    if (m_State != State::Idle)
        return;
    if (const std::string refused = m_Job.Refusal(); !refused.empty()) {
        SayNotSent(refused);
        return;
    }
    // The repeat count is parsed from the edit box by the job itself.
    const int repeats = MC_NCJob::RepeatsFromText(Local(ui.Edit_CutCount->text()));
    m_Preview.ResetProgress();
    ui.ProgressBar_Done->setValue(0);
    m_Seconds = 0;
    // The loader is locked before Start so no load can replace the lines the job reads. It is
    // unlocked again if Start fails.
    m_Loader.SetLocked(true);
    if (!m_Job.Start(m_Loader.Lines(), repeats, m_Loader.OwnFront(), m_Loader.OwnBack())) {
        m_Loader.SetLocked(false);
        return;
    }
    m_State = State::Running;
    ui.Button_Pause->setEnabled(true);
    ui.Button_Pause->setText(m_Texts[TextPause]);
    // Where the controller cannot hold, the laser-off waits behind what it has planned.
    ui.Button_Pause->setToolTip(g_MyGrbl.IsGrbl1x() ? QString()
                                                    : Tr("The machine first finishes the moves it has already planned, then pauses."));
    ui.Button_Start->setText(m_Texts[TextStop]);
    UpdateMachineControls();
    // Redraw and clock tick once a second until OnJobEnd stops them.
    SetTimerEnabled(&Timer_Redraw, true);
    SetTimerEnabled(&Timer_Time, true);
}

void TForm_NCSender::Button_PauseClick()
{
    if (m_State != State::Running)
        return;
    // The first press asks for a pause and disables the button until OnJobHeld re-enables it as
    // Continue. A press while paused continues the job.
    if (!m_Job.IsPaused()) {
        // "Continue" comes when the controller says the machine stands (OnJobHeld); until then
        // the machine may still move.
        m_Job.SetPause(true);
        ui.Button_Pause->setEnabled(false);
        // A controller that cannot hold keeps burning what it has planned: the user hears it now.
        if (m_Job.PauseWaitsForPlannedMoves())
            SayAside(this, Tr(kTailText));
        else if (!g_MyGrbl.IsGrbl1x())
            SayAside(this, Tr(kPlannedText));
        return;
    }
    m_Job.SetPause(false);
    ui.Button_Pause->setText(m_Texts[TextPause]);
    CloseFilePauseBox();
    // The clock stopped in OnJobHeld runs again.
    SetTimerEnabled(&Timer_Time, true);
}

void TForm_NCSender::CloseFilePauseBox()
{
    // The box frees itself on close (see SayAside).
    if (m_FilePauseBox)
        m_FilePauseBox->close();
    // The tooltip returns from the file's pause reason to the controller's pause behaviour.
    ui.Button_Pause->setToolTip(g_MyGrbl.IsGrbl1x() ? QString()
                                                    : Tr("The machine first finishes the moves it has already planned, then pauses."));
}

void TForm_NCSender::OnJobHeld()
{
    // A held event that is queued after a stop, an end or a Continue changes nothing.
    if (m_State != State::Running || !m_Job.IsHeld() || !m_Job.IsPaused())
        return;
    ui.Button_Pause->setText(m_Texts[TextContinue]);
    ui.Button_Pause->setEnabled(true);
    Timer_Time.stop();
    // The file's M0 (a tool change, say): the user hears why, beside the page, Stop still at hand.
    if (const int64_t line = m_Job.ProgramPauseLine(); line > 0 && !m_FilePauseBox) {
        const QString why = Tr(kFilePauseText).arg(line);
        ui.Button_Pause->setToolTip(why);
        m_FilePauseBox = SayAside(this, why, "MessageBox_FilePause");
    }
}

void TForm_NCSender::SayNotSent(const std::string &line)
{
    ShowMessage(this, QMessageBox::Warning, ProgramTitle(),
                Tr(kLineNotSentText).arg(QString::fromStdString(line)));
}

void TForm_NCSender::Button_TestClick()
{
    // Testing is refused while any job or test of this page is running.
    if (m_State != State::Idle)
        return;
    // The test uses the loaded file's extents; a refusal explains itself and starts nothing.
    if (const std::string refused = m_Job.TestRefusal(m_Loader.Extents()); !refused.empty()) {
        SayNotSent(refused);
        return;
    }
    m_Loader.SetLocked(true);
    if (!m_Job.StartTest(m_Loader.Extents())) {
        m_Loader.SetLocked(false);
        return;
    }
    m_State = State::Testing;
    UpdateMachineControls();
}

void TForm_NCSender::TrackBar_SpeedChange()
{
    const int position = ui.TrackBar_Speed->value();
    // Example: position 75 sets a job speed of 1500.
    m_Job.SetJobSpeed(position * 20);
    ShowSpeed();
    g_KernelWork.SetItemInt("NCSender", "SpeedPos", position);
}

void TForm_NCSender::Timer_TimeTimer()
{
    // The clock shows the count first and then increments it, so the first tick after a start
    // shows 0.
    ui.Label_Time->setText(QString::fromStdString(MC_NCJob::ClockText(m_Seconds)));
    ++m_Seconds;
}

void TForm_NCSender::Timer_RedrawTimer()
{
    DrawProgress();
    const MC_NCJob::Snapshot s = m_Job.Progress();
    // The share spans every repeat: the pass and the file lines done are set against the line
    // count and the repeats.
    const int percent = MC_NCJob::Percent(s.pass, s.fileDone, m_Job.LineCount(), m_Job.Repeats());
    // The bar is set only when the percentage changes.
    if (ui.ProgressBar_Done->value() != percent)
        ui.ProgressBar_Done->setValue(percent);
}

void TForm_NCSender::SetIdleControls()
{
    m_State = State::Idle;
    // Unlocking lets loads replace the lines again.
    m_Loader.SetLocked(false);
    UpdateMachineControls();
}

void TForm_NCSender::OnJobEnd()
{
    // The timers are stopped first so no tick follows the end. A single final redraw then shows
    // what was run.
    Timer_Time.stop();
    Timer_Redraw.stop();
    Timer_RedrawTimer(); // what the machine ran, as the job ended
    SetIdleControls();
    ui.Button_Start->setText(m_Texts[TextStart]);
    ui.Button_Pause->setEnabled(false);
    ui.Button_Pause->setText(m_Texts[TextPause]);
    // Closes any M0 box still open and restores the tooltip.
    CloseFilePauseBox();
    // An empty report means there is nothing to warn about.
    const std::string report = m_Job.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, ProgramTitle(), QString::fromStdString(report));
}

void TForm_NCSender::OnTestEnd()
{
    // A test never changes the Start or Pause texts, so only the state, the lock and the controls
    // are reset.
    SetIdleControls();
    const std::string report = m_Job.Report().Message([](const char *english) { return g_Language.Translate(english); });
    if (!report.empty())
        ShowMessage(this, QMessageBox::Warning, ProgramTitle(), QString::fromStdString(report));
}
