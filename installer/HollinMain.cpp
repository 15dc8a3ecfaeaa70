/*
 * Runs a Qt installer dialog through a sequence of phases. First it checks the update server and,
 * if the MD5 it announces differs from this installer's own file, downloads a replacement, swaps
 * it in and relaunches. Then it polls for the USB bridge, installs the zipped program files and
 * shortcuts, notes any serial-port problem, and writes a settings marker. The update check and the
 * installation reach widgets only through Post, or through the locked pending status text that
 * Timer_Draw shows. The atomic phase decides what the skip link, the install button and closing
 * do.
 */
#include "HollinMain.h"

#include "FormEvents.h"
#include "MessageBox.h"
#include "XC_DebugTrace.h"
#include "XC_File.h"
#include "XC_FileList.h"
#include "XC_InstallHardware.h"
#include "XC_Language.h"
#include "XC_MD5.h"
#include "XC_Res.h"
#include "XC_Xml.h"
#include "XC_ZipFile.h"
#include "XF_Path.h"
#include "XF_PortAccess.h"
#include "XF_RunProcess.h"
#include "XF_Setup.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace hollin {

namespace {

// Timer_CheckDevTimer waits only for this bridge, while DoInstall looks up the bound driver of
// either one.
const char *const Bridge7523 = "USB\\VID_1A86&PID_7523";
const char *const Bridge7522 = "USB\\VID_1A86&PID_7522";

// %s in a translated template, filled in order.
std::string Fill(std::string text, std::initializer_list<std::string> values)
{
    // Each value fills the first %s still left, so order matters. Fill("Close %s first.",
    // {"Dravik"}) gives "Close Dravik first.". Values beyond the last %s are dropped, and a %s
    // without a value stays as it is.
    for (const std::string &value : values) {
        const std::size_t at = text.find("%s");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

}  // namespace

// This array is indexed by the Text* constants, so its order must match theirs. Its entries also
// serve as the keys that LoadLanguage passes to Translate.
const char *const TForm_Main::EnglishTexts[TextCount] = {
    "Load Dravik now!",
    "Checking the kernel's serial driver ...",
    "Ready to install",
    "Installed success!",
    "Dravik",
    "Notice",
    "The Linux kernel serves the laser device's USB bridge (CH340); no driver is needed.",
    "Installing...",
    "Skip Driver Install",
    "Please connect Laser Engraver Device to this PC...",
    "Updating setup file ...",
    "Install failed!",
    "The installation is not finished. Quit anyway?",
    kXF_PortJoinGroupText,
    "The laser device has no serial driver. Remove the package \"brltty\" if it is installed and make sure the "
    "module \"ch341\" is not blacklisted, then plug the device in again.",
    kXF_PortNoGroupText,
    "Please close %s first. The installation begins once it has ended.",
    "Your home folder could not be found.",
    "Your desktop folder could not be found.",
    "The folder %s could not be made.",
    "The program's files could not be written into the folder %s. Remove that folder and install again.",
    "The shortcut could not be made in %s.",
    "The program's settings could not be saved.",
};

TForm_Main::TForm_Main(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    // Fixing the size to the designer's size keeps statusPlace and skipRight valid for the
    // dialog's lifetime.
    setFixedSize(size());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    // These English texts stay in use unless LoadLanguage finds and unpacks the language resource.
    for (int i = 0; i < TextCount; ++i)
        texts[i] = EnglishTexts[i];
    // Seeding pending with the label's text means a SetStatus with that same text asks for no
    // redraw.
    pending = ui.Label_Status->text().toStdString();

    // Each timer is created stopped. SetTimerEnabled or start turns it on, and the handlers switch
    // it off again.
    auto timer = [this](const char *name, int interval, void (TForm_Main::*handler)()) {
        auto *t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    Timer_CheckDev = timer("Timer_CheckDev", 1000, &TForm_Main::Timer_CheckDevTimer);
    Timer_Finish = timer("Timer_Finish", 100, &TForm_Main::Timer_FinishTimer);
    Timer_Draw = timer("Timer_Draw", 300, &TForm_Main::Timer_DrawTimer);
    Timer_WaitClose = timer("Timer_WaitClose", 500, &TForm_Main::Timer_WaitCloseTimer);
    ConnectClick(ui.Label_Skip, [this] { Label_SkipClick(); });
    // The skip link's right edge is kept here so that FitSkipLabel can keep the link right-aligned
    // after its text changes.
    skipRight = ui.Label_Skip->geometry().right();
    statusPlace = ui.Label_Status->geometry();
    connect(ui.Button_Install, &QPushButton::clicked, this, [this] { Button_InstallClick(); });

    // These are replaceable function members. EndProcess uses _exit(0), which ends the process
    // without running destructors or atexit handlers.
    Launch = [](const std::string &program) { return XF_RunProcess(std::vector<std::string>{program}, true); };
    EndProcess = [] { _exit(0); };
    ProgramRunning = XF_ProgramRunning;
    ShowNotice = [this](const QString &caption, const QString &text) {
        QMessageBox box(QMessageBox::Information, caption, KeepCommandsWhole(text), QMessageBox::Ok, this);
        box.setTextFormat(Qt::RichText);
        box.exec();
    };
    AskQuit = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
}

TForm_Main::~TForm_Main()
{
    // Both workers are terminated so that neither one calls back into a destroyed dialog.
    updateWorker.Terminate();
    installWorker.Terminate();
}

void TForm_Main::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, not each time the dialog is shown again.
    if (!shown) {
        shown = true;
        FormShow();
    }
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    // Every step of the installation can be run again, but a user closing mid-way should know.
    if (phase.load() == Phase::Installing && !AskQuit(QString::fromStdString(texts[TextQuitAnyway]))) {
        // Ignoring the event keeps the dialog open and lets the installation go on.
        event->ignore();
        return;
    }
    event->accept();
    // A download in flight is ended first, so no part of it stays beside the installer.
    cancel = true;
    // The update worker is ended before EndProcess, because nothing after EndProcess runs.
    updateWorker.Terminate();
    EndProcess();
}

void TForm_Main::reject()
{
    // Escape is routed through close so that the quit question in closeEvent also applies to it.
    close();
}

void TForm_Main::FormShow()
{
    LoadLanguage();
    // The update worker is started only after the language is loaded, so its status texts are
    // already translated.
    updateWorker.SetInterval(500);
    updateWorker.Start();
}

void TForm_Main::LoadLanguage()
{
    const std::string folder = XF_GetTempPath("MyLanguage");
    // If the folder or the unzip fails, the English texts stay and the form is not translated.
    if (!folder.empty() && UnzipResource("LANGUAGEZIP", folder)) {
        g_Language.SetLanguageId(0);
        g_Language.Load(folder);
        g_Language.LoadQtTranslations(); // the question's Yes and No
        g_Language.TranslateForm(this);
        for (int i = 0; i < TextCount; ++i)
            texts[i] = g_Language.Translate(EnglishTexts[i]);
        FitSkipLabel();
    }
    // TranslateForm may have changed the label, so pending is reread to match what is shown.
    std::lock_guard guard(lock);
    pending = ui.Label_Status->text().toStdString();
}

bool TForm_Main::UnzipResource(const std::string &name, const std::string &folder)
{
    XC_Res resource;
    if (!resource.Load(name, "MYDATA"))
        return false;
    std::string path = XF_GetTempPath("tmp.zip-XXXXXX");
    // mkstemp replaces the XXXXXX in path in place and creates the file, giving the zip a unique
    // name. The descriptor is closed because the file is then written by its path.
    const int fd = path.empty() ? -1 : ::mkstemp(path.data());
    if (fd < 0)
        return false;
    ::close(fd);
    const bool ok = resource.SaveToFile(path) && g_ZipFile.ExtractAll(path, folder);
    ::unlink(path.c_str());
    return ok;
}

void TForm_Main::Post(std::function<void()> change)
{
    // A queued invoke runs the change later on the dialog's thread, which lets callers off that
    // thread touch widgets.
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void TForm_Main::DoCheckUpdate()
{
    cancel = false;
    setupSize = 0;
    // A start that follows a self-update never updates again, so a swap gone wrong cannot loop.
    if (!Restarted) {
        XC_Xml reply;
        // Passing cancel lets the skip link abort this request while the phase is CheckingUpdate.
        reply.SetDocOrDefault(g_Http.GetString(XF_UpdateServerUrl("update/corvane/update.xml"), &cancel));
        // An empty SetupMD5 leads to the empty branch below, so nothing is downloaded.
        const std::string expected = reply.GetValue("SetupMD5");
        setupSize = reply.GetValueInt("SizeSetup");
        const std::string own = XF_GetAppPath(nullptr);
        XC_MD5 md5;
        // Hex digits say the same in either case.
        if (expected.empty()) {
        } else if (md5.HashFile(own) && strcasecmp(md5.DigestText().c_str(), expected.c_str()) == 0) {
            g_DebugTrace.Print("%s", "i am the last version");
        } else {
            const std::string download = XF_GetAppPath("setup.tmp");
            // A failed or cancelled download leaves no partial setup.tmp behind.
            if (!g_Http.DownloadFile(XF_UpdateServerUrl("update/corvane/Setup.exe"), download, this, &cancel)) {
                ::unlink(download.c_str());
                g_DebugTrace.Print("%s", cancel ? "update canceled" : "download setup.exe fail");
            } else if (!md5.HashFile(download) || strcasecmp(md5.DigestText().c_str(), expected.c_str()) != 0) {
                ::unlink(download.c_str());
                g_DebugTrace.Print("%s", "update fail");
            } else if (!SwapInstaller(own, download)) {
                g_DebugTrace.Print("%s", "update fail");
            } else {
                g_DebugTrace.Print("%s", "update success");
                // The relaunched installer runs with the swapped file. If the launch fails, the
                // check falls through to EndUpdateCheck and this copy carries on.
                if (Launch(own)) {
                    updateWorker.Stop();
                    EndProcess();
                    return;
                }
            }
        }
    }
    EndUpdateCheck();
}

bool TForm_Main::SwapInstaller(const std::string &own, const std::string &download)
{
    // For example, /opt/app/setup gets the second name /opt/app/setup.old. A stale .old is removed
    // first because link fails on an existing name.
    const std::string old = own + ".old";
    // The new file is made whole and executable first; the old one stays reachable as ".old" by a
    // second name, and one rename puts the new one in place, so the installer's name never dangles.
    bool ok = ::chmod(download.c_str(), 0755) == 0 && g_File.Sync(download) && (::unlink(old.c_str()) == 0 || errno == ENOENT) &&
              ::link(own.c_str(), old.c_str()) == 0;
    // If the rename fails, the old file still holds the installer's name, so only the extra .old
    // link is removed.
    if (ok && ::rename(download.c_str(), own.c_str()) != 0) {
        ::unlink(old.c_str());
        ok = false;
    }
    if (!ok)
        ::unlink(download.c_str());
    return ok;
}

void TForm_Main::EndUpdateCheck()
{
    updateWorker.Stop();
    // Once phase is WaitingForDevice, the skip link stops cancelling the download and skips the
    // driver check instead.
    phase = Phase::WaitingForDevice;
    SetStatus(texts[TextConnect]);
    Post([this] {
        SetTimerEnabled(Timer_CheckDev, true);
        ui.Label_Skip->setText(QString::fromStdString(texts[TextSkipDriver]));
        FitSkipLabel();
        ui.Label_Skip->setVisible(true);
    });
}

bool TForm_Main::OnHttpProgress(const std::string &, std::uint32_t received, std::uint32_t total)
{
    // Once cancel is set, every progress call answers false.
    if (cancel)
        return false;
    const std::int32_t announced = setupSize.load();
    // The size announced in the XML wins over the size reported by the transfer.
    const std::uint64_t whole = announced > 0 ? static_cast<std::uint64_t>(announced) : total;
    std::string text = texts[TextUpdating];
    if (whole != 0) {
        // The 64-bit product avoids overflow. Receiving 512000 of 1024000 bytes gives 51200000 /
        // 1024000, which is 50%.
        text += " " + std::to_string(static_cast<std::uint64_t>(received) * 100 / whole) + "%";
    } else {
        // With no known size, the bytes received so far are shown instead of a percentage.
        text += " " + XC_FileList::SizeText(received);
    }
    SetStatus(text);
    g_DebugTrace.Print("%u %u", received, static_cast<unsigned>(whole));
    return true;
}

void TForm_Main::Timer_CheckDevTimer()
{
    // After a skip, the device no longer matters, even if one tick is still queued.
    if (skip)
        return;
    if (!XC_InstallHardware().FindDevice(Bridge7523))
        return;
    SetTimerEnabled(Timer_CheckDev, false);
    phase = Phase::Ready;
    ui.Button_Install->setEnabled(true);
    ui.Label_Skip->setVisible(false);
    ui.Label_Status->setText(QString::fromStdString(texts[TextReady]));
}

void TForm_Main::FitSkipLabel()
{
    QLabel *label = ui.Label_Skip;
    const int left = ui.Label_Status->x();
    // For example, with a left of 20, a skipRight of 399 and a size hint of 150, the width is 150
    // and x is 250, so the right edge stays at 399. A very long text is clipped to 380 so it never
    // starts left of the status label.
    const int width = std::min(std::max(label->sizeHint().width(), 1), skipRight + 1 - left);
    label->setGeometry(skipRight + 1 - width, label->y(), width, label->height());
}

void TForm_Main::Label_SkipClick()
{
    const Phase now = phase.load();
    // During the update check the link acts as a cancel button, and nothing else changes.
    if (now == Phase::CheckingUpdate) {
        cancel = true;
        return;
    }
    if (now != Phase::WaitingForDevice)
        return;
    // Setting skip stops Timer_CheckDevTimer from acting on a tick that is already queued.
    skip = true;
    ShowNotice(QString::fromStdString(texts[TextNotice]), QString::fromStdString(texts[TextMakeSure]));
    SetTimerEnabled(Timer_CheckDev, false);
    ui.Button_Install->setEnabled(true);
    Button_InstallClick();
}

void TForm_Main::Timer_WaitCloseTimer()
{
    const std::string programFiles = GetProgramFilesPath();
    // The check polls every 500 ms and returns while the installed program is still running.
    if (!programFiles.empty() && ProgramRunning(XF_JoinPath(XF_JoinPath(programFiles, "TarnelLaser"), "corvane")))
        return;
    Timer_WaitClose->stop();
    // The install button is still disabled here, but Button_InstallClick runs anyway and checks
    // again.
    Button_InstallClick();
}

void TForm_Main::Button_InstallClick()
{
    const Phase now = phase.load();
    if (now == Phase::Finished) {
        // One that the user started meanwhile is the program; a second copy beside it is not wanted.
        if (ProgramRunning(programPath) || Launch(programPath))
            EndProcess();
        return;
    }
    // Clicks are ignored while work is running or while the installer waits for the program to
    // close.
    if (now == Phase::CheckingUpdate || now == Phase::Installing || Timer_WaitClose->isActive())
        return;
    // Files replaced under a running program would mix two versions in it.
    const std::string programFiles = GetProgramFilesPath();
    const std::string installed =
        programFiles.empty() ? std::string() : XF_JoinPath(XF_JoinPath(programFiles, "TarnelLaser"), "corvane");
    if (ProgramRunning(installed)) {
        const std::string text = Fill(texts[TextCloseFirst], {texts[TextProduct]});
        ui.Button_Install->setEnabled(false);
        ui.Label_Status->setText(QString::fromStdString(text));
        Timer_WaitClose->start();
        ShowNotice(QString::fromStdString(texts[TextNotice]), QString::fromStdString(text));
        return;
    }
    // The phase is set before the worker starts, so a second click cannot start the worker twice.
    phase = Phase::Installing;
    ui.Button_Install->setEnabled(false);
    ui.Label_Skip->setVisible(false);
    SetStatus(texts[TextInstalling]);
    installWorker.SetInterval(80);
    installWorker.Start();
}

void TForm_Main::DoInstall()
{
    {
        std::lock_guard guard(lock);
        note.clear();
    }
    // Why the installation failed, in words a user can act on.
    std::string failed;
    // Only the first failure's reason is kept. After it, every check returns false, even for a
    // true ok. For example, if the folder cannot be made, the shortcut checks then fail too and no
    // shortcut is attempted.
    auto check = [&failed](bool ok, const std::string &why) {
        if (!ok && failed.empty())
            failed = why;
        return ok && failed.empty();
    };
    const std::string programFiles = GetProgramFilesPath();
    installFolder = programFiles.empty() ? std::string() : XF_JoinPath(programFiles, "TarnelLaser");
    programPath = installFolder.empty() ? std::string() : XF_JoinPath(installFolder, "corvane");
    // The folder is made only when a path exists, and the files are unpacked only when the folder
    // exists. The unpack passes only if the program ends up executable.
    if (check(!installFolder.empty(), texts[TextNoHome]) &&
        check(XF_MakeFolder(installFolder, 0755), Fill(texts[TextNoFolder], {installFolder})))
        check(UnzipResource("FILESZIP", installFolder) && ::access(programPath.c_str(), X_OK) == 0,
              Fill(texts[TextNoFiles], {installFolder}));

    const std::string &name = texts[TextProduct];
    const std::string icon = XF_JoinPath(installFolder, "corvane.png");
    const std::string programs = GetCommonProgramsPath();
    const std::string desktop = GetDesktopPath();
    if (check(!programs.empty(), texts[TextNoHome])) {
        const std::string menu = XF_JoinPath(programs, XF_SafeFileName(name));
        check(XF_CreateShortcut(programPath, menu, name, installFolder, "", icon), Fill(texts[TextNoShortcut], {menu}));
    }
    if (check(!desktop.empty(), texts[TextNoDesktop]))
        check(XF_CreateShortcut(programPath, desktop, name, installFolder, "", icon),
              Fill(texts[TextNoShortcut], {desktop}));

    XC_Xml device;
    const XC_InstallHardware hardware;
    // The device checks are not given to check, so a missing driver or a port problem only adds a
    // note and does not fail the install.
    if (hardware.FindDevice(Bridge7523, &device) || hardware.FindDevice(Bridge7522, &device)) {
        // An empty Service means no driver is bound to the device.
        if (device.GetValue("Service").empty()) {
            SetStatus(texts[TextInstallingDriver]);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            InstallDriverOther();
        } else {
            const std::string port = device.GetValue("PortName");
            const XF_PortAccess access = XF_CheckPortAccess(port);
            // The note is written under the lock because Timer_FinishTimer reads it through
            // InstallNote on the dialog's thread.
            std::lock_guard guard(lock);
            if (access.advice == XF_PortAdvice::JoinGroup)
                note = Fill(texts[TextPortAccess], {port, access.group, access.group});
            else if (access.advice == XF_PortAdvice::NoGroup)
                note = Fill(texts[TextPortNoGroup], {port});
        }
    }

    installWorker.Stop();
    if (failed.empty()) {
        // Finishing is handed to Timer_Finish so that the marker write and the notice happen on
        // the dialog's thread.
        Post([this] { SetTimerEnabled(Timer_Finish, true); });
        return;
    }
    g_DebugTrace.Print("install failed at %s", failed.c_str());
    // The Failed phase is not one that Button_InstallClick ignores, so the re-enabled button
    // starts the whole installation again.
    phase = Phase::Failed;
    SetStatus(texts[TextFailed] + "\n" + failed);
    Post([this] { ui.Button_Install->setEnabled(true); });
}

bool TForm_Main::InstallDriverOther()
{
    // No bound driver: the kernel's ch341 was kept off the device (blacklisted, or brltty took it).
    std::lock_guard guard(lock);
    // Its only effect is this note, and it always returns true.
    note = texts[TextNoDriver];
    return true;
}

void TForm_Main::Timer_FinishTimer()
{
    // Switching itself off right away makes the timer fire once for each time it is enabled.
    SetTimerEnabled(Timer_Finish, false);
    // markerWritten lets a retry after a failure skip the setting once it has been written.
    if (!markerWritten && !XF_WriteSettingDword("CorvaneOEM", 0)) {
        phase = Phase::Failed;
        SetStatus(texts[TextFailed] + "\n" + texts[TextNoSettings]);
        ui.Button_Install->setEnabled(true);
        return;
    }
    markerWritten = true;
    phase = Phase::Finished;
    SetStatus(texts[TextInstalled]);
    ui.Button_Install->setText(QString::fromStdString(texts[TextLoadNow]));
    ui.Button_Install->setEnabled(true);
    const std::string advice = InstallNote();
    if (!advice.empty())
        ShowNotice(QString::fromStdString(texts[TextNotice]), QString::fromStdString(advice));
}

std::string TForm_Main::InstallNote()
{
    std::lock_guard guard(lock);
    return note;
}

void TForm_Main::SetStatus(const std::string &text)
{
    std::lock_guard guard(lock);
    // An unchanged text is dropped here, so repeated progress calls with the same percentage cause
    // no redraw.
    if (text == pending)
        return;
    pending = text;
    Post([this] { SetTimerEnabled(Timer_Draw, true); });
}

std::string TForm_Main::PendingStatus()
{
    std::lock_guard guard(lock);
    return pending;
}

void TForm_Main::Timer_DrawTimer()
{
    // Holding the lock keeps a worker from changing pending while it is drawn.
    std::lock_guard guard(lock);
    ui.Label_Status->setText(QString::fromStdString(pending));
    // A failure's reason takes several lines: the label grows about its middle, within the white
    // panel and above the skip link, so no line is cut.
    QRect place = statusPlace;
    const int needed = ui.Label_Status->heightForWidth(place.width());
    if (needed > place.height()) {
        // For example, with a 40-pixel place centred at y 100 and a needed height of 80, top
        // becomes 60 and bottom 140, unless the skip link's top minus 2 is smaller. The max with 4
        // keeps the label inside the panel.
        const int top = std::max(4, place.center().y() - needed / 2);
        place.setTop(top);
        place.setBottom(std::min(top + needed, ui.Label_Skip->geometry().top() - 2));
    }
    ui.Label_Status->setGeometry(place);
    // The timer switches itself off, so a later SetStatus has to enable it again.
    SetTimerEnabled(Timer_Draw, false);
}

}  // namespace hollin
