#pragma once
#include "FormHost.h"
#include "XC_Http.h"
#include "XC_TimerBase.h"

#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui_FormMain.h"

class MC_Update;

class DeviceMonitor;
class QAction;
class QLabel;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QTimer;

// The program's one top-level window: borderless, its own title bar with the tab bar and three buttons,
// a status bar, and the host panel in which every page is shown.
class TForm_Main : public QWidget, public FormHost, public MI_HttpProcess
{
    Q_OBJECT
public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // FormHost
    QWidget *HostWindow() override { return this; }
    QWidget *HostPanel() override { return ui.Panel_Work; }
    QLabel *GrblVersionLabel() override { return ui.Label_GrblVer; }
    void SetStatusText() override;

    void InitAll();
    // The pages of the tab bar, in their order: the caption and how the page is shown.
    struct PageTab {
        const char *caption;
        std::function<void()> show;
    };
    static const std::vector<PageTab> &PageTabs();
    void SetTabImageSize();
    void AddTab(const QString &caption);

    // The size the window takes on a desktop of the given size.
    static QSize ResizeRule(QSize desktop, QSize window);

    // Event handlers, named as in the form layout.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormKeyDown(QKeyEvent *key);
    void FormClose();
    // Closing while a job holds the machine asks first; on yes the job is stopped with its laser off.
    bool MayClose();
    static constexpr const char *CloseDuringJobText =
        "A job is running on the machine. Stop it, switch the laser off and close?";
    void Panel_TitleMouseDown(QMouseEvent *event);
    void suiImageButton1Click();
    void suiImageButton2Click();
    void suiImageButton3Click();
    void Label_TabEventClick(QLabel *sender);
    void Timer_DeviceChangeTimer();
    void PopupMenuPopup();
    void Menu_LanguageClick(QAction *sender);
    void About1Click();
    void Menu_FirmwareClick();
    void Menu_BBSClick();

    // A serial device came or went: the port rescan runs 3 s after the last of a burst.
    void DeviceChanged();

    // Program update and installer download. The jobs run on workers and hand every change of the
    // status text, the panel timers and the settings to this thread.
    void Menu_UpdateNowClick();
    void Menu_DownloadSaveAsClick();
    void CopyURLtoclipboard1Click();
    void Timer_UpdateTimer();
    void Panel_UpdateClick();
    void CheckUpdate();       // on timerUpdate
    void AskInstallerOffer(); // on timerInstallerOffer: whether there is an installer, before its file name is asked
    void DownloadInstaller(); // on timerDownloadInstaller
    // After a connection, from any thread: counts the connection day on the user-interface thread and,
    // when due, checks silently. Static: the calling worker never touches the window.
    static void AutoUpdate();
    bool OnHttpProgress(const std::string &path, std::uint32_t done, std::uint32_t total) override;
    const QString &UpdateStatusText() const { return updateStatus; }
    bool UpdateJobRunning() const;
    // The last job's outcome is on the panel, which stays until clicked or another job starts.
    bool UpdateEnded() const { return updateEnded; }
    bool AutoUpdateRunning() const { return timerAutoUpdate.IsEnabled(); }

    int CurrentTab() const { return currentTab; }
    int TabCount() const { return tabCount; }
    QLabel *TabClickLabel(int index) const { return tabClick.at(index); }

    // The message texts, translated at the first show, in the order of their translation.
    enum MessageText {
        TextDownloadingVersion,
        TextCheckingUpdate,
        TextUpdateSuccess,
        TextCannotConnect,
        TextLastVersion,
        TextNotice,
        TextLanguageSaved,
        TextDownloadingInstaller,
        TextDownloadSuccess,
        TextServerAnswered,
        TextUnreadableList,
        TextDigestMismatch,
        TextNothingToDownload,
        TextDownloadIncomplete,
        TextRedirected,
        TextClickToClose,
        TextInstallerFiles,
        TextAllFiles,
        MessageTextCount
    };
    static const char *const EnglishTexts[MessageTextCount];
    const QString &Text(MessageText which) const { return texts[which]; }

    Ui::TForm_Main ui;
    QTimer *Timer_Update = nullptr;
    QTimer *Timer_DeviceChange = nullptr;
    DeviceMonitor *DeviceWatch = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *Menu_UpdateNow = nullptr;
    QAction *Menu_Firmware = nullptr;
    QMenu *DownloadInstaller1 = nullptr;
    QAction *Menu_DownloadSaveAs = nullptr;
    QAction *CopyURLtoclipboard1 = nullptr;
    QMenu *Language1 = nullptr;
    QAction *Menu_LanguageAuto = nullptr;
    QAction *Menu_LanguageEnglish = nullptr;
    QAction *N1 = nullptr;
    QAction *About1 = nullptr;
    QAction *Menu_BBS = nullptr;

    // What the window calls on the pages and the process; tests put their own in place.
    std::function<void()> ScanPorts;
    std::function<void()> PastePicture;
    std::function<void()> EndProcess;
    // The local date as "%d-%d-%d", for the day count of the automatic check.
    std::function<std::string()> TodayText;
    // The save dialog of the installer download, asked once the server offers one: the chosen file,
    // empty when cancelled.
    std::function<QString(const QString &suggested)> AskInstallerFile;
    // While this file or folder exists the automatic check never asks the server (developers' machines).
    std::string NoAutoUpdateMarker = "/Basekit";


protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildMenu();
    void ConnectHandlers();
    void CountConnectionDay();
    void RunAutoUpdate();
    void StartUpdateJob(XC_TimerBase &worker);
    void EndUpdateJobs(); // cancels and joins the update workers
    // From a worker: the status text; a job's first status starts the panel, its last one stays on it.
    // A status of an earlier job (still queued when the next one started) is dropped.
    enum class UpdateStep { Begin, Progress, End };
    void PostUpdateStatus(const QString &text, UpdateStep step);
    QString OutcomeText(const MC_Update &update, int result, MessageText success) const;
    void AskInstallerFileAndDownload(const std::string &digest);
    // The panel takes the size its text needs, its right edge where the form put it, and grows to the
    // left and downwards over the page: a message is never cut.
    void FitUpdatePanel();

    static constexpr int MaxTabs = 10;
    std::array<QLabel *, MaxTabs> tabClick{};
    std::array<QLabel *, MaxTabs> tabImage{};
    std::array<QLabel *, MaxTabs> tabCaption{};
    int tabCount = 0;
    int currentTab = 0;
    QString versionText;
    std::array<QString, MessageTextCount> texts;
    QAction *languageChecked = nullptr; // the language item checked at start
    bool shown = false;
    bool resizing = false;

    QString updateStatus;       // user-interface thread only
    bool updateEnded = false;   // user-interface thread only
    std::atomic<int> updateJob{0};
    std::string installerFile;  // set before the installer worker starts
    std::string installerDigest;
    QRect updatePanelPlace;     // the panel's place in the title bar, as the form has it
    QLabel *updateCloseMark = nullptr;
    std::mutex progressLock;
    std::string lastProgress;   // the last progress text posted, so each change is posted once
    std::atomic<bool> updateCancel{false};
    // Each worker runs one job of this window, then stops itself.
    XC_TimerCall timerUpdate{[this] { CheckUpdate(); }};
    XC_TimerCall timerInstallerOffer{[this] { AskInstallerOffer(); }};
    XC_TimerCall timerDownloadInstaller{[this] { DownloadInstaller(); }};
    XC_TimerCall timerAutoUpdate{[this] { RunAutoUpdate(); }};
};

extern TForm_Main *Form_Main;
