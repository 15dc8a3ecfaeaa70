#pragma once
// Hollin's one window: it updates the installer itself, waits for the machine's USB bridge, installs
// Corvane with its launchers, records the edition marker and offers to start Corvane.

#include "XC_CriticalSection.h"
#include "XC_Http.h"
#include "XC_TimerBase.h"

#include <QDialog>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "ui_HollinMain.h"

class QTimer;

namespace hollin {

enum class Phase { CheckingUpdate, WaitingForDevice, Ready, Installing, Finished, Failed };

class TForm_Main : public QDialog, public MI_HttpProcess
{
    Q_OBJECT
public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // Event handlers and jobs, named as in the design.
    void FormShow();
    void LoadLanguage();
    void DoCheckUpdate();
    bool OnHttpProgress(const std::string &path, std::uint32_t received, std::uint32_t total) override;
    void Timer_CheckDevTimer();
    void Label_SkipClick();
    // The skip link takes the width of its text, its right edge where the form put it.
    void FitSkipLabel();
    void Button_InstallClick();
    void DoInstall();
    bool UnzipResource(const std::string &name, const std::string &folder);
    void Timer_FinishTimer();
    void SetStatus(const std::string &text);
    void Timer_DrawTimer();
    // While the installed program still runs: installing begins once it has ended.
    void Timer_WaitCloseTimer();
    // In place of a driver installation: the kernel serves the bridge; this checks the user can use it.
    bool InstallDriverOther();

    enum Text {
        TextLoadNow,
        TextInstallingDriver,
        TextReady,
        TextInstalled,
        TextProduct,
        TextNotice,
        TextMakeSure,
        TextInstalling,
        TextSkipDriver,
        TextConnect,
        TextUpdating,
        TextFailed,
        TextQuitAnyway,
        TextPortAccess,
        TextNoDriver,
        TextPortNoGroup,
        TextCloseFirst,
        TextNoHome,
        TextNoDesktop,
        TextNoFolder,
        TextNoFiles,
        TextNoShortcut,
        TextNoSettings,
        TextCount
    };
    static const char *const EnglishTexts[TextCount];
    const std::string &Translated(Text which) const { return texts[which]; }

    Phase GetPhase() const { return phase.load(); }
    std::string PendingStatus();
    const std::string &ProgramPath() const { return programPath; }
    // Notes for the user gathered during the installation (port access), shown at its end.
    std::string InstallNote();
    // Set when this start follows a self-update: it does not look for another one.
    bool Restarted = false;

    Ui::HollinMain ui;
    QTimer *Timer_CheckDev = nullptr;
    QTimer *Timer_Finish = nullptr;
    QTimer *Timer_Draw = nullptr;
    QTimer *Timer_WaitClose = nullptr;

    // What the window does to the world; tests put their own in place.
    std::function<bool(const std::string &program)> Launch;
    std::function<void()> EndProcess;
    std::function<void(const QString &caption, const QString &text)> ShowNotice;
    std::function<bool(const QString &question)> AskQuit;
    std::function<bool(const std::string &program)> ProgramRunning;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Escape: a dialog would close without a close event, skipping the question and the process's end.
    void reject() override;

private:
    // Swaps the verified download in for the installer's own file, keeping the old one as ".old".
    bool SwapInstaller(const std::string &own, const std::string &download);
    void EndUpdateCheck();
    void Post(std::function<void()> change);

    std::array<std::string, TextCount> texts;
    int skipRight = 0;
    QRect statusPlace;  // the status label's place in the form; a longer text grows it both ways
    std::atomic<Phase> phase{Phase::CheckingUpdate};
    std::atomic<bool> skip{false};
    std::atomic<bool> cancel{false};
    std::atomic<std::int32_t> setupSize{0};
    XC_CriticalSection lock;   // guards pending and note
    std::string pending;
    std::string note;
    std::string installFolder;
    std::string programPath;
    bool shown = false;
    bool markerWritten = false;
    XC_TimerCall updateWorker{[this] { DoCheckUpdate(); }};
    XC_TimerCall installWorker{[this] { DoInstall(); }};
};

}  // namespace hollin
