#pragma once
#include "FormHost.h"

#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "ui_FormMain.h"

class DeviceMonitor;
class QAction;
class QLabel;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QTimer;

// The program's one top-level window: borderless, its own title bar with the tab bar and three buttons,
// a status bar, and the host panel in which every page is shown.
class TForm_Main : public QWidget, public FormHost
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

    int CurrentTab() const { return currentTab; }
    int TabCount() const { return tabCount; }
    QLabel *TabClickLabel(int index) const { return tabClick.at(index); }
    const QString &VersionText() const { return versionText; }

    // The nine message texts, translated at the first show, in the order of their translation.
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
        MessageTextCount
    };
    static const char *const EnglishTexts[MessageTextCount];
    const QString &Text(MessageText which) const { return texts[which]; }

    Ui::TForm_Main ui;
    QTimer *Timer_Update = nullptr;
    QTimer *Timer_CloseUpdate = nullptr;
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildMenu();
    void ConnectHandlers();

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
};

extern TForm_Main *Form_Main;
