/*
 * Runs the frameless main window: its title bar, tab strip, popup menu, window shape, key preview
 * and the program-update panel. The constructor builds the menu, wires the handlers, registers the
 * window with FormHost and calls FormCreate. The first showEvent then runs FormShow and InitAll,
 * which unpack resources built into the program, load the translations and initialise each page in
 * a fixed order. Update work runs in worker timers and reports through PostUpdateStatus, which
 * queues each change onto the window's thread and drops any message whose job number has since
 * been passed. Closing saves the settings, stops the update jobs and ends the process through
 * EndProcess.
 */
#include "FormMain.h"
#include "MC_MyGrbl.h"

#include "MessageBox.h"

#include "FormPage.h"

#include "FormAbout.h"
#include "FormChoseGray.h"
#include "FormDevice.h"
#include "FormFirmware.h"
#include "FormGrblSettings.h"
#include "FormImageSize.h"
#include "FormLoadPicture.h"
#include "FormLoadPictureII.h"
#include "FormTag.h"
#include "FormWork.h"
#include "NCSender.h"

#include "DeviceMonitor.h"
#include "FormEvents.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_Update.h"
#include "MessageBox.h"
#include "XC_Clipboard.h"
#include "XC_DebugTrace.h"
#include "XC_DesktopSize.h"
#include "XC_FileVersion.h"
#include "XC_Language.h"
#include "XC_MyPort.h"
#include "XC_OSInfo.h"
#include "XC_Resource.h"
#include "XC_Shell.h"
#include "XC_ZipFile.h"
#include "XF_Path.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

TForm_Main *Form_Main = nullptr;

// English source texts indexed by the MessageText values, so their order must follow that enum.
// InitAll replaces texts[] with their translations, and OutcomeText fills the %1 slots with the
// HTTP status.
const char *const TForm_Main::EnglishTexts[MessageTextCount] = {
    "Downloading new version",
    "Checking update...",
    "The update is downloaded. It is applied at the next start.",
    "Can not connect to the update server.",
    "This is the last version.",
    "Notice",
    "Language setting  is saved, restart software to take effect.",
    "Downloading Installer",
    "Download success!",
    "The update server answered with HTTP status %1.",
    "The update list from the server can not be read.",
    "The download does not match its checksum and was discarded.",
    "The server offers no installer to download.",
    "The download could not be completed.",
    "The update server sent the request on to an address that is not trusted (HTTP status %1). Nothing was downloaded.",
    "Click to close this message.",
    "Installer",
    "All files",
};

namespace {

const char *const ForumAddress = "https://forum.corvane.net/";
// The date this version was built, in the compiler's form.
const char *const BuildDate = "Jun  7 2022";

// Unpacks a zip archive built into the program into the program folder. The archive goes through a
// file of a unique name in the private temporary folder; failures leave the files already there.
void UnpackResource(const char *name)
{
    XC_Resource resource;
    if (!resource.Load(name, "MYDATA"))
        return;
    // mkstemp fills in the trailing XXXXXX in place and creates the file, so the name is unique;
    // the descriptor is closed at once because SaveToFile is given only the path.
    std::string path = XF_GetTempPath("MyZip-XXXXXX");
    const int fd = path.empty() ? -1 : ::mkstemp(path.data());
    if (fd < 0)
        return;
    ::close(fd);
    if (resource.SaveToFile(path))
        g_ZipFile.ExtractAll(path, XF_GetAppPath(""));
    ::unlink(path.c_str());
}

} // namespace

TForm_Main::TForm_Main(QWidget *parent) : QWidget(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The messages start in English, so anything shown before InitAll translates them still has
    // text.
    for (int i = 0; i < MessageTextCount; ++i)
        texts[i] = QString::fromUtf8(EnglishTexts[i]);

    Timer_Update = new QTimer(this);
    Timer_Update->setObjectName("Timer_Update");
    // Timer_Update refreshes the update panel every 500 ms while a job runs; Timer_DeviceChange is
    // a 3 s debounce that each device event restarts.
    Timer_Update->setInterval(500);
    Timer_DeviceChange = new QTimer(this);
    Timer_DeviceChange->setObjectName("Timer_DeviceChange");
    Timer_DeviceChange->setInterval(3000);
    // Device events only restart the debounce timer; the ports are rescanned once 3 s pass with no
    // further event.
    DeviceWatch = new DeviceMonitor([this] { DeviceChanged(); }, this);
    BuildMenu();

    // The three title-bar buttons stay at the right end of the title bar.
    AnchorRight(ui.suiImageButton1, 966 - (923 + 42));
    AnchorRight(ui.suiImageButton2, 966 - (899 + 25));
    AnchorRight(ui.suiImageButton3, 966 - (873 + 26));
    AnchorRight(ui.Label_Status, 964 - (535 + 408));

    // Each page hook does nothing while its page global is null, e.g. in tests that build no
    // pages.
    ScanPorts = [] {
        if (Form_Work)
            Form_Work->ScanPorts();
    };
    PastePicture = [] {
        if (Form_Work)
            Form_Work->PastePicture();
    };
    // _exit skips static destructors and atexit handlers, which is why FormClose saves the
    // settings and ends the update jobs before calling it.
    EndProcess = [] { _exit(0); };
    TodayText = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
        return MC_Update::DayText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    AskInstallerFile = [this](const QString &suggested) {
        const QString name = QString::fromUtf8(MC_Update::InstallerFileName);
        // The filter lists files with the installer's name first and then all files, each under
        // its translated label.
        return QFileDialog::getSaveFileName(this, QString::fromStdString(g_Language.Translate("Save As")), suggested,
                                            texts[TextInstallerFiles] + " (" + name + "*);;" + texts[TextAllFiles] +
                                                " (*)");
    };

    // The update panel floats above the title bar and the page, so that it can take the room its text needs.
    updatePanelPlace = ui.Panel_Update->geometry();
    // The designed geometry kept just above is in suiImagePanel3's coordinates, and FitUpdatePanel
    // maps it through that widget; once reparented to the window, the panel can lie over the other
    // children.
    ui.Panel_Update->setParent(this);
    ui.Panel_Update->hide();
    ui.Label_Update->setWordWrap(true);
    updateCloseMark = new QLabel(QString(QChar(0x00D7)), ui.Panel_Update);
    updateCloseMark->setObjectName("Label_UpdateClose");
    updateCloseMark->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The close mark lets clicks through to the panel, whose click handler does the closing.
    updateCloseMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateCloseMark->hide();

    ConnectHandlers();
    // The application-wide filter feeds eventFilter's key preview; the destructor removes it.
    qApp->installEventFilter(this);
    FormHost::Set(this);
    FormCreate();
    // The window is centred on the primary screen; without a screen it keeps its default position.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TForm_Main::~TForm_Main()
{
    // The update jobs end first: they hand their results to this window.
    EndUpdateJobs();
    qApp->removeEventFilter(this);
    if (FormHost::Get() == this)
        FormHost::Set(nullptr);
}

void TForm_Main::BuildMenu()
{
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    auto item = [this](QMenu *menu, const char *name, const char *caption) {
        QAction *action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(name);
        return action;
    };
    Menu_UpdateNow = item(PopupMenu, "Menu_UpdateNow", "Update Now");
    Menu_Firmware = item(PopupMenu, "Menu_Firmware", "Update Board Firmware");
    DownloadInstaller1 = PopupMenu->addMenu("Download Installer");
    DownloadInstaller1->setObjectName("DownloadInstaller1");
    DownloadInstaller1->menuAction()->setObjectName("DownloadInstaller1");
    Menu_DownloadSaveAs = item(DownloadInstaller1, "Menu_DownloadSaveAs", "Save As ...");
    CopyURLtoclipboard1 = item(DownloadInstaller1, "CopyURLtoclipboard1", "Copy URL to clipboard");
    Language1 = PopupMenu->addMenu("Language");
    Language1->setObjectName("Language1");
    Language1->menuAction()->setObjectName("Language1");
    // The group makes Auto and English exclusive; languageChecked remembers the mark of the choice
    // in effect, which Menu_LanguageClick puts back.
    auto *languages = new QActionGroup(Language1);
    Menu_LanguageAuto = item(Language1, "Menu_LanguageAuto", "Auto");
    Menu_LanguageEnglish = item(Language1, "Menu_LanguageEnglish", "English(US)");
    for (QAction *action : {Menu_LanguageAuto, Menu_LanguageEnglish}) {
        action->setCheckable(true);
        languages->addAction(action);
    }
    Menu_LanguageAuto->setChecked(true);
    languageChecked = Menu_LanguageAuto;
    N1 = PopupMenu->addSeparator();
    N1->setObjectName("N1");
    About1 = item(PopupMenu, "About1", "About ...");
    Menu_BBS = item(PopupMenu, "Menu_BBS", "Online Forum");
}

void TForm_Main::ConnectHandlers()
{
    // Pressing on any of these title and frame parts drags the window.
    for (QWidget *w : {static_cast<QWidget *>(ui.Panel_Title), static_cast<QWidget *>(ui.suiImagePanel1),
             static_cast<QWidget *>(ui.suiImagePanel2), static_cast<QWidget *>(ui.suiImagePanel3),
             static_cast<QWidget *>(ui.Panel_Buttom), static_cast<QWidget *>(ui.Image3),
             static_cast<QWidget *>(ui.Image4)})
        ConnectMouseDown(w, [this](QMouseEvent *e) { Panel_TitleMouseDown(e); });
    connect(ui.suiImageButton1, &QPushButton::clicked, this, &TForm_Main::suiImageButton1Click);
    connect(ui.suiImageButton2, &QPushButton::clicked, this, &TForm_Main::suiImageButton2Click);
    connect(ui.suiImageButton3, &QPushButton::clicked, this, &TForm_Main::suiImageButton3Click);
    connect(Timer_DeviceChange, &QTimer::timeout, this, &TForm_Main::Timer_DeviceChangeTimer);
    connect(PopupMenu, &QMenu::aboutToShow, this, &TForm_Main::PopupMenuPopup);
    connect(Menu_LanguageAuto, &QAction::triggered, this, [this] { Menu_LanguageClick(Menu_LanguageAuto); });
    connect(Menu_LanguageEnglish, &QAction::triggered, this, [this] { Menu_LanguageClick(Menu_LanguageEnglish); });
    connect(About1, &QAction::triggered, this, &TForm_Main::About1Click);
    connect(Menu_Firmware, &QAction::triggered, this, &TForm_Main::Menu_FirmwareClick);
    connect(Menu_BBS, &QAction::triggered, this, &TForm_Main::Menu_BBSClick);
    connect(Menu_UpdateNow, &QAction::triggered, this, &TForm_Main::Menu_UpdateNowClick);
    connect(Menu_DownloadSaveAs, &QAction::triggered, this, &TForm_Main::Menu_DownloadSaveAsClick);
    connect(CopyURLtoclipboard1, &QAction::triggered, this, &TForm_Main::CopyURLtoclipboard1Click);
    connect(Timer_Update, &QTimer::timeout, this, &TForm_Main::Timer_UpdateTimer);
    ui.Label_Update->setAttribute(Qt::WA_TransparentForMouseEvents);
    ConnectClick(ui.Panel_Update, [this] { Panel_UpdateClick(); });
}

// Built once on first use; a tab's index in this vector is the Tag that Label_TabEventClick uses
// to show its page.
const std::vector<TForm_Main::PageTab> &TForm_Main::PageTabs()
{
    // The tabs in their order on the bar; a page that is not built (tests) is not shown.
    static const std::vector<PageTab> tabs = {
        {"Print Picture", [] { if (Form_Work) Form_Work->ShowPage(); }},
        {"NC Sender", [] { if (Form_NCSender) Form_NCSender->ShowPage(); }},
        {"Quick Tagging", [] { if (Form_Tag) Form_Tag->ShowPage(); }},
        {"Device Settings", [] { if (Form_Device) Form_Device->ShowPage(); }},
    };
    return tabs;
}

void TForm_Main::FormCreate()
{
    SetTabImageSize();
    g_KernelWork.LoadSettings();
    // Tabs are added in PageTabs order, so tab i shows page i.
    tabCount = 0;
    for (const PageTab &tab : PageTabs())
        AddTab(tab.caption);
    FormResize();
}

void TForm_Main::SetTabImageSize()
{
    // The template keeps its 98 px picture; the tab pitch comes from its 89 px width.
    if (ui.Image_TabBg->width() != 89 || ui.Image_TabBg->height() != 29)
        ui.Image_TabBg->resize(89, 29);
}

void TForm_Main::AddTab(const QString &caption)
{
    // Calls past MaxTabs are ignored.
    if (tabCount >= MaxTabs)
        return;
    SetTabImageSize();
    const int index = tabCount;
    // Tabs sit at a pitch of width + 5, e.g. 94 px with the 89 px template, so tab 2 starts at x
    // 188.
    const int left = (ui.Image_TabBg->width() + 5) * index;
    const int top = ui.Image_TabBg->y();
    const int width = ui.Image_TabBg->width();
    const int height = ui.Image_TabBg->height();
    QWidget *bar = ui.suiImagePanel3;

    // Each tab is three stacked labels: the 98 px background picture, a transparent click area and
    // the caption. The raise order below leaves the click area on top, so it gets the clicks.
    auto *picture = new QLabel(bar);
    picture->setObjectName(QString("Image_Tab%1").arg(index));
    picture->setProperty("tabPicture", true);
    picture->setGeometry(left, top, 98, 29);
    picture->show();
    picture->raise();

    auto *click = new QLabel(bar);
    click->setObjectName(QString("Label_TabClick%1").arg(index));
    click->setGeometry(left, top, width, height);
    click->setAttribute(Qt::WA_TranslucentBackground);
    // The Tag property carries the tab index to Label_TabEventClick.
    click->setProperty("Tag", index);
    click->show();
    ConnectClick(click, [this, click] { Label_TabEventClick(click); });

    auto *label = new QLabel(caption, bar);
    label->setObjectName(QString("Label_TabCaption%1").arg(index));
    label->setProperty("tabCaption", true);
    label->setGeometry(left, top + 5, width, height - 5);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setProperty("Tag", index);
    label->show();

    if (index == 0) {
        ui.Image_TabCurrent->raise();
        ui.Image_TabCurrent->move(left, top);
    }
    label->raise();
    click->raise();

    tabImage[index] = picture;
    tabCaption[index] = label;
    tabClick[index] = click;
    ++tabCount;
}

void TForm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // FormShow runs on the first show only; later shows, e.g. after minimising, skip it.
    if (!shown) {
        shown = true;
        FormShow();
    }
}

void TForm_Main::FormShow()
{
    InitAll();
    XC_FileVersion version;
    version.Load(XF_GetAppPath(nullptr));
    // The status text combines the file version, the build date and the system name; SetStatusText
    // shows it.
    versionText = QString::fromStdString(version.VersionText + " Build " + XF_BuildDateText(BuildDate) + " " +
                                         g_OSInfo.GetName());
    if (Form_Work)
        Form_Work->ShowPage();
}

void TForm_Main::InitAll()
{
    ui.Label_Caption->setText("Dravik");
    UnpackResource("MYLAN");
    UnpackResource("IE");

    // Only the English id checks English, and any other stored id leaves Auto checked; the id
    // itself is still passed to SetLanguageId whatever it is.
    const int languageId = g_KernelWork.GetValueInt("LanguageId");
    if (languageId == XC_Language::English)
        Menu_LanguageEnglish->setChecked(true);
    languageChecked = Menu_LanguageEnglish->isChecked() ? Menu_LanguageEnglish : Menu_LanguageAuto;
    g_Language.SetLanguageId(languageId);
    g_Language.Load(XF_GetAppPath("Language"));
    g_Language.LoadQtTranslations();
    // The pages are children of this window only so they are freed with it; each translates itself.
    for (QObject *child : children())
        if (qobject_cast<FormPage *>(child) || qobject_cast<QDialog *>(child))
            g_Language.SkipComponent(child);
    g_Language.TranslateForm(this);
    // Each message is looked up by its English text.
    for (int i = 0; i < MessageTextCount; ++i)
        texts[i] = QString::fromStdString(g_Language.Translate(EnglishTexts[i]));
    setWindowTitle(ui.Label_Caption->text());

    // Every page's initialisation, in this order; each page is stamped so the order can be seen.
    int order = 0;
    // init skips a page that is not built and stamps the others 0, 1, 2 in call order, so with
    // Form_NCSender absent Form_ChoseGray gets 1.
    auto init = [&order](QWidget *form, auto &&run) {
        if (!form)
            return;
        form->setProperty("InitOrder", order++);
        run();
    };
    init(Form_Work, [] { Form_Work->Init(); });
    init(Form_NCSender, [] { Form_NCSender->Init(); });
    init(Form_ChoseGray, [] { Form_ChoseGray->Init(); });
    init(Form_GrblSettings, [] { Form_GrblSettings->Init(); });
    init(Form_Tag, [] { Form_Tag->Init(); });
    init(Form_About, [] { Form_About->Init(); });
    init(Form_Device, [] { Form_Device->Init(); });
    init(Form_LoadPicture, [] { Form_LoadPicture->Init(); });
    init(Form_LoadPictureII, [] { Form_LoadPictureII->Init(); });
    init(Form_Firmware, [] { Form_Firmware->Init(); });
    init(Form_ImageSize, [] { Form_ImageSize->Init(); });
}

void TForm_Main::SetStatusText()
{
    ui.Label_Status->setText(versionText + " ");
}

// On a desktop less than 850 px high the height becomes 732 even when the window was taller;
// otherwise the height is raised to at least 800. The width is raised to 1060 only on desktops at
// least 1280 wide. E.g. desktop 1920x1080 with window 1000x700 gives 1060x800, and 1366x768 with
// 1100x900 gives 1100x732.
QSize TForm_Main::ResizeRule(QSize desktop, QSize window)
{
    if (desktop.height() < 850)
        window.setHeight(732);
    else if (window.height() < 800)
        window.setHeight(800);
    if (desktop.width() >= 1280 && window.width() < 1060)
        window.setWidth(1060);
    return window;
}

void TForm_Main::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
    FitUpdatePanel();
}

void TForm_Main::FormResize()
{
    // resize from inside here raises resizeEvent again; the flag stops that recursion.
    if (resizing)
        return;
    resizing = true;
    const QSize wanted = ResizeRule(QSize(g_DesktopSize.m_Right, g_DesktopSize.m_Bottom), size());
    if (wanted != size())
        resize(wanted);
    // Rounded outline: 4 x 4 corner ellipses over the whole window. Only X11 shapes windows.
    if (QGuiApplication::platformName() == "xcb") {
        QPainterPath outline;
        // Radii of 2 make the 4 x 4 corner ellipses; the mask follows the current size, so it is
        // rebuilt on every resize.
        outline.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 2, 2);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
    resizing = false;
}

void TForm_Main::Panel_TitleMouseDown(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // startSystemMove hands the drag to the window manager; without a native window nothing moves.
    if (QWindow *window = windowHandle())
        window->startSystemMove();
}

void TForm_Main::suiImageButton1Click()
{
    close();
}

void TForm_Main::suiImageButton2Click()
{
    showMinimized();
}

void TForm_Main::suiImageButton3Click()
{
    PopupMenu->popup(QCursor::pos() + QPoint(-100, 20));
}

void TForm_Main::Label_TabEventClick(QLabel *sender)
{
    const int index = sender->property("Tag").toInt();
    // Clicking the tab already in front does nothing.
    if (index == currentTab)
        return;
    currentTab = index;
    // Only x follows the clicked tab; the marker keeps its own y.
    ui.Image_TabCurrent->move(sender->x(), ui.Image_TabCurrent->y());
    ui.Image_TabCurrent->raise();
    tabCaption[index]->raise();
    sender->raise();
    const std::vector<PageTab> &tabs = PageTabs();
    // A Tag outside PageTabs only moves the marker.
    if (index >= 0 && index < int(tabs.size()))
        tabs[size_t(index)].show();
}

void TForm_Main::DeviceChanged()
{
    // Restarting on every event means a burst of events gives one scan, 3 s after the last event.
    Timer_DeviceChange->stop();
    Timer_DeviceChange->start();
}

void TForm_Main::Timer_DeviceChangeTimer()
{
    // Stopped so the repeating timer scans once per burst.
    Timer_DeviceChange->stop();
    ScanPorts();
}

bool TForm_Main::eventFilter(QObject *watched, QEvent *event)
{
    // Key preview: the window sees every key of its controls first, once per key (not again for each
    // parent the key is passed on to), and never consumes it.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && QApplication::activeWindow() == this) {
        // Only presses in the active main window are previewed. A key counts when its event
        // reaches the focus widget, or this window when nothing has focus, so the parents it
        // passes on to do not count it again.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        if (watched == target)
            FormKeyDown(static_cast<QKeyEvent *>(event));
    }
    return QWidget::eventFilter(watched, event);
}

void TForm_Main::FormKeyDown(QKeyEvent *key)
{
    // Ctrl+V pastes a picture whichever page is in front; Shift and Alt are not looked at.
    if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier))
        PastePicture();
}

void TForm_Main::PopupMenuPopup()
{
    Menu_Firmware->setEnabled(true);
    // A firmware update needs a port chosen on the work page; without that page the item stays
    // enabled.
    if (Form_Work && Form_Work->connection->PortText().isEmpty())
        Menu_Firmware->setEnabled(false);
    // On Mac both items are hidden, and nothing here shows them again.
    if (g_MACHelper.m_IsMac) {
        Menu_Firmware->setVisible(false);
        DownloadInstaller1->menuAction()->setVisible(false);
    }
}

// English stores "10000" and any other item stores "0".
void TForm_Main::Menu_LanguageClick(QAction *sender)
{
    // Takes effect at the next start; the check marks stay where they are.
    g_KernelWork.SetValue("LanguageId", sender == Menu_LanguageEnglish ? "10000" : "0");
    // The marks go back to languageChecked, so the menu keeps showing the language in effect until
    // the restart.
    Menu_LanguageAuto->setChecked(languageChecked == Menu_LanguageAuto);
    Menu_LanguageEnglish->setChecked(languageChecked == Menu_LanguageEnglish);
    QMessageBox::information(this, texts[TextNotice], texts[TextLanguageSaved], QMessageBox::Ok);
}

void TForm_Main::About1Click()
{
    if (Form_About)
        Form_About->exec();
}

void TForm_Main::Menu_FirmwareClick()
{
    if (Form_Firmware)
        Form_Firmware->Open();
}

void TForm_Main::Menu_BBSClick()
{
    OpenPage(this, QUrl(QString::fromUtf8(ForumAddress)), QString::fromStdString(g_Language.Translate(NoBrowserText)));
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    if (!MayClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TForm_Main::MayClose()
{
    // With no job running, the window closes without asking.
    if (g_MyGrbl.Status().job == MC_JobKind::None)
        return true;
    const QString question = QString::fromStdString(g_Language.Translate(CloseDuringJobText));
    // Any answer but Yes, including closing the box, cancels the close.
    if (ShowMessage(this, QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return false;
    // The job stops and its laser-off is written before the port closes and the program ends.
    g_MyGrbl.Disconnect();
    return true;
}

void TForm_Main::FormClose()
{
    // Saved first because EndProcess ends the process with _exit, which writes nothing.
    g_KernelWork.SaveSettings();
    // The process ends without unwinding: a download cut off here would leave its partial file.
    EndUpdateJobs();
    EndProcess();
}

// ---------------------------------------------------------------- program update

void TForm_Main::EndUpdateJobs()
{
    // A running download stops within about a second and removes what it had written.
    updateCancel = true;
    timerUpdate.Terminate();
    timerInstallerOffer.Terminate();
    timerDownloadInstaller.Terminate();
    timerAutoUpdate.Terminate();
}

bool TForm_Main::UpdateJobRunning() const
{
    // timerAutoUpdate is not counted, so a manual job can start while an automatic check runs.
    return timerUpdate.IsEnabled() || timerInstallerOffer.IsEnabled() || timerDownloadInstaller.IsEnabled();
}

void TForm_Main::StartUpdateJob(XC_TimerBase &worker)
{
    // A new job number makes PostUpdateStatus drop anything a previous job still has queued. The
    // progress cache is cleared under its lock because OnHttpProgress uses it during downloads.
    ++updateJob;
    // While updateEnded is false the panel shows no close mark and ignores clicks.
    updateEnded = false;
    {
        std::lock_guard lock(progressLock);
        lastProgress.clear();
    }
    worker.SetInterval(500);
    worker.Start();
}

void TForm_Main::Menu_UpdateNowClick()
{
    // One job at a time; a click while a job runs is ignored.
    if (UpdateJobRunning())
        return;
    StartUpdateJob(timerUpdate);
}

void TForm_Main::Menu_DownloadSaveAsClick()
{
    if (UpdateJobRunning())
        return;
    StartUpdateJob(timerInstallerOffer);
}

void TForm_Main::AskInstallerFileAndDownload(const std::string &digest)
{
    const std::string desktop = g_Shell.GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
    // Suggests the installer's name on the desktop, or the bare name when no desktop folder is
    // known.
    const std::string suggested =
        desktop.empty() ? MC_Update::InstallerFileName : XF_JoinPath(desktop, MC_Update::InstallerFileName);
    const QString chosen = AskInstallerFile(QString::fromStdString(suggested));
    // A cancelled dialog bumps updateJob, so the offer job's queued status is dropped, and the
    // panel is hidden at once.
    if (chosen.isEmpty()) {
        // Cancelled: nothing is left to tell.
        ++updateJob;
        updateStatus.clear();
        updateEnded = true;
        Timer_Update->stop();
        ui.Panel_Update->hide();
        return;
    }
    installerFile = chosen.toStdString();
    // Kept in members for DownloadInstaller, which reads them when the worker runs.
    installerDigest = digest;
    StartUpdateJob(timerDownloadInstaller);
}

void TForm_Main::CopyURLtoclipboard1Click()
{
    // OEM settings select a different installer path for the copied address.
    const char *path = g_KernelWork.m_OEM ? MC_Update::InstallerUrlPathOEM : MC_Update::InstallerUrlPath;
    g_Clipboard.SetText(XF_UpdateServerUrl(path));
}

void TForm_Main::PostUpdateStatus(const QString &text, UpdateStep step)
{
    // Taken at posting time; the queued lambda compares it with updateJob when it runs on the
    // window's thread.
    const int job = updateJob;
    QMetaObject::invokeMethod(
        this,
        [this, text, step, job] {
            if (job != updateJob)
                return;
            updateStatus = text;
            // Begin starts the 500 ms panel refresh, and Progress only updates updateStatus for
            // the next tick. End stops the refresh, marks the outcome closable and draws it
            // immediately.
            if (step == UpdateStep::Begin)
                Timer_Update->start();
            if (step == UpdateStep::End) {
                // The outcome shows at once and stays: the user reads it and closes it.
                Timer_Update->stop();
                updateEnded = true;
                Timer_UpdateTimer();
            }
        },
        Qt::QueuedConnection);
}

QString TForm_Main::OutcomeText(const MC_Update &update, int result, MessageText success) const
{
    // Stored maps to the caller's success text, since it means "update stored" for a check and
    // "installer downloaded" for a download; results not listed fall to the incomplete-download
    // text.
    switch (result) {
    case MC_Update::Stored:
        return texts[success];
    case MC_Update::LastVersion:
        return texts[TextLastVersion];
    case MC_Update::NoConnection:
        return texts[TextCannotConnect];
    case MC_Update::ServerRefused:
        return texts[TextServerAnswered].arg(update.HttpStatus());
    case MC_Update::UnreadableList:
        return texts[TextUnreadableList];
    case MC_Update::DigestMismatch:
        return texts[TextDigestMismatch];
    case MC_Update::NothingOffered:
        return texts[TextNothingToDownload];
    case MC_Update::Redirected:
        return texts[TextRedirected].arg(update.HttpStatus());
    default:
        return texts[TextDownloadIncomplete];
    }
}

void TForm_Main::CheckUpdate()
{
    PostUpdateStatus(texts[TextCheckingUpdate], UpdateStep::Begin);
    // updateCancel is passed by address, so EndUpdateJobs can stop a running check.
    const MC_Update update(XF_GetAppPath(""), g_Http, &updateCancel);
    const MC_Update::Result result =
        update.CheckUpdate(MC_Update::ManualTempName, XC_FileVersion::BuildVersion(), this);
    // Free before the outcome shows: a click the user makes on seeing it starts the next job.
    timerUpdate.Stop();
    PostUpdateStatus(OutcomeText(update, result, TextUpdateSuccess), UpdateStep::End);
}

void TForm_Main::AskInstallerOffer()
{
    PostUpdateStatus(texts[TextCheckingUpdate], UpdateStep::Begin);
    const MC_Update update(XF_GetAppPath(""), g_Http, &updateCancel);
    std::string digest;
    const MC_Update::Result result = update.InstallerOffer(digest);
    timerInstallerOffer.Stop();
    // On success the digest goes to the window's thread to ask for a file name, unless a newer job
    // has started in the meantime.
    if (result != MC_Update::Stored) {
        PostUpdateStatus(OutcomeText(update, result, TextDownloadSuccess), UpdateStep::End);
    } else {
        const int job = updateJob;
        QMetaObject::invokeMethod(
            this,
            [this, digest, job] {
                if (job == updateJob)
                    AskInstallerFileAndDownload(digest);
            },
            Qt::QueuedConnection);
    }
}

void TForm_Main::DownloadInstaller()
{
    PostUpdateStatus(texts[TextDownloadingInstaller], UpdateStep::Begin);
    const MC_Update update(XF_GetAppPath(""), g_Http, &updateCancel);
    const MC_Update::Result result = update.DownloadInstaller(installerFile, installerDigest, this);
    timerDownloadInstaller.Stop();
    PostUpdateStatus(OutcomeText(update, result, TextDownloadSuccess), UpdateStep::End);
}

void TForm_Main::AutoUpdate()
{
    g_DebugTrace.Print("auto update ...");
    // The day count belongs to the settings, which this thread owns; the window may be gone by then.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (Form_Main)
                Form_Main->CountConnectionDay();
        },
        Qt::QueuedConnection);
}

void TForm_Main::CountConnectionDay()
{
    int count = g_KernelWork.GetValueInt("RunDayCount");
    std::string last = g_KernelWork.GetValue("LastRunDay");
    const int countBefore = count;
    const std::string lastBefore = last;
    // The call may change the count and the last day; the settings are written only when one of
    // them changed.
    const bool due = MC_Update::CountConnectionDay(TodayText(), count, last);
    if (count != countBefore || last != lastBefore) {
        g_KernelWork.SetValueInt("RunDayCount", count);
        g_KernelWork.SetValue("LastRunDay", last);
        g_KernelWork.SaveSettings();
    }
    if (!due) {
        g_DebugTrace.Print("next time");
        return;
    }
    struct stat marker {};
    // lstat finds the marker even when it is a dangling symlink; while the marker exists,
    // automatic updates are off.
    if (::lstat(NoAutoUpdateMarker.c_str(), &marker) == 0) {
        g_DebugTrace.Print("no need");
        return;
    }
    // An automatic check that is already running is not started twice.
    if (!timerAutoUpdate.IsEnabled()) {
        timerAutoUpdate.SetInterval(500);
        timerAutoUpdate.Start();
    }
}

void TForm_Main::RunAutoUpdate()
{
    // Silent: no status text, no progress, no message.
    MC_Update(XF_GetAppPath(""), g_Http, &updateCancel)
        .CheckUpdate(MC_Update::AutoTempName, XC_FileVersion::BuildVersion(), nullptr);
    timerAutoUpdate.Stop();
}

bool TForm_Main::OnHttpProgress(const std::string &path, std::uint32_t done, std::uint32_t total)
{
    // A path ending in "/" plus the installer's temporary name is the installer download; any
    // other path is a version download.
    const bool installer = path.ends_with(std::string("/") + MC_Update::InstallerTempName);
    const QString &label = texts[installer ? TextDownloadingInstaller : TextDownloadingVersion];
    const std::string text = MC_Update::ProgressText(label.toStdString(), done, total);
    {
        std::lock_guard lock(progressLock);
        // Only changed text is posted, so repeated callbacks that render the same progress queue
        // nothing.
        if (text == lastProgress)
            return true;
        lastProgress = text;
    }
    PostUpdateStatus(QString::fromStdString(text), UpdateStep::Progress);
    return true;
}

void TForm_Main::Timer_UpdateTimer()
{
    // The text is set only when it differs from what the label shows.
    if (ui.Label_Update->text() != updateStatus)
        ui.Label_Update->setText(updateStatus);
    FitUpdatePanel();
    if (ui.Panel_Update->isHidden())
        ui.Panel_Update->show();
    ui.Panel_Update->raise();
}

void TForm_Main::FitUpdatePanel()
{
    QFrame *panel = ui.Panel_Update;
    QLabel *label = ui.Label_Update;
    // Measured in the skin's font, which a widget not yet shown has not taken.
    label->ensurePolished();
    updateCloseMark->ensurePolished();
    // Once the outcome stays, a click closes it: the mark and the tooltip say so.
    const QString hint = updateEnded && !updateStatus.isEmpty() ? texts[TextClickToClose] : QString();
    panel->setToolTip(hint);
    updateCloseMark->setVisible(!hint.isEmpty());
    const int markWidth = updateCloseMark->fontMetrics().horizontalAdvance(updateCloseMark->text()) + 6;
    const int mark = hint.isEmpty() ? 0 : markWidth;

    const int padding = 6;
    const QRect place(ui.suiImagePanel3->mapTo(this, updatePanelPlace.topLeft()), updatePanelPlace.size());
    // Wider to the left as far as the end of the tabs, then more lines.
    int leftmost = ui.suiImagePanel3->mapTo(this, QPoint(0, 0)).x();
    // leftmost starts at the tab bar's left edge and moves to 6 px past the right end of the last
    // tab.
    for (QLabel *tab : tabClick)
        if (tab)
            leftmost = std::max(leftmost, tab->mapTo(this, QPoint(tab->width(), 0)).x() + padding);
    // widest is the room from leftmost to the place's right edge, and never less than the designed
    // width.
    const int widest = std::max(place.width(), place.right() + 1 - leftmost);
    int textWidth = 0;
    for (const QString &line : updateStatus.split('\n'))
        textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(line));
    // A few pixels to spare: the line breaker rounds its advances up.
    const int width = std::clamp(textWidth + 4 + 2 * padding + mark + 2, place.width(), widest);
    // Example: a 300 px line with no mark gives 300 + 4 + 12 + 0 + 2 = 318, clamped between the
    // designed width and widest; the label then gets 318 - 12 - 0 - 2 = 304.
    const int labelWidth = width - 2 * padding - mark - 2;
    // The height grows with the wrapped text, adding 4 px above and below and the 1 px borders,
    // and is never less than the designed height.
    const int height = std::max(place.height(), label->heightForWidth(labelWidth) + 2 * 4 + 2);
    // The panel keeps its right edge and grows to the left.
    panel->setGeometry(place.right() + 1 - width, place.top(), width, height);
    label->setGeometry(1 + padding, 1, labelWidth, height - 2);
    updateCloseMark->setGeometry(width - 1 - markWidth, 1, markWidth - 2, height - 2);
}

void TForm_Main::Panel_UpdateClick()
{
    // While a job runs the panel ignores clicks.
    if (!updateEnded)
        return;
    ui.Panel_Update->hide();
}
