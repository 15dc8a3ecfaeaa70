#pragma once
#include "FormPage.h"
#include "MC_BurnJob.h"
#include "MC_BurnRaster.h"
#include "MC_ConnectionControls.h"
#include "MC_HandJob.h"
#include "MC_PageWorker.h"
#include "MC_WorkPicture.h"
#include "XC_TimerBase.h"

#include <QFont>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "ui_FormWork.h"

class QLabel;
class QTimer;
class QUrl;
class TImage_Show;
struct PreparedPicture;

// The "Print Picture" page: the connection controls (MC_ConnectionControls), jog and laser tests,
// pixel size, burn speed and work area, the picture or text to burn with its preview, and the burn
// controls.
class TForm_Work : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Work(QWidget *parent = nullptr);
    ~TForm_Work() override;

    void Init();
    void ShowPage();
    void PastePicture();

    // ---- connection (passed on to `connection`) and machine controls
    void ScanPorts() { connection->ScanPorts(); }
    void Button_OpenClick() { connection->Button_OpenClick(); }
    bool IsConnected() const;
    // A connect attempt runs on its worker (until its result is shown on the page).
    bool IsConnecting() const { return connection->IsConnecting(); }
    // The link's state changed: every machine control follows it.
    void OnLinkChanged();
    void Jog(const char *axis);
    void Button_XAClick() { Jog("X"); }
    void Button_XDClick() { Jog("X-"); }
    void Button_YAClick() { Jog("Y"); }
    void Button_YDClick() { Jog("Y-"); }
    void Button_ZAClick() { Jog("Z+"); }
    void Button_ZDClick() { Jog("Z-"); }
    void Button_HomeClick();
    void Timer_HomeTimer();
    void CheckBox_TestLarserClick();
    void CheckBox_TestLarserWeekClick();

    // ---- pixel size, burn speed, work area
    void SetPixelSizeList(double stepsPerMm);
    void TrackBar_PixelSizeChange();
    void TrackBar_BurnSpeedChange();
    void Edit_WorkXKeyPress(QChar &key);
    void Timer2Timer();
    void Button_HELPClick();
    void Timer_WidthTimer();
    void Label1Click();
    void Timer1Timer();
    void Label2Click();

    // ---- pictures and preview
    void FormCreate();
    // Loads a picture and shows it in style 6. A big one is decoded, styled and previewed on a worker
    // while the page shows the busy cursor: true then means under way, and then() follows once it is
    // shown (or refused). A newer load replaces one under way.
    bool LoadPictureFile(const std::string &path, std::function<void()> then = {});
    bool LoadPictureData(const void *data, size_t size, int format);
    static constexpr long long kWorkerPixels = 1'000'000;
    static constexpr unsigned long long kWorkerBytes = 1024 * 1024;
    // A load or a grey style under way on a worker: Start and Test Size are refused meanwhile.
    bool IsPreparing() const { return loadWorker.Busy() || styleWorker.Busy(); }
    void Button_LoadPictureClick();
    void Button_PasteClick() { PastePicture(); }
    void Timer_CheckPasteTimer();
    void Button_GrayStyleClick();
    void suiButton4Click(); // Invert
    void suiButton5Click(); // Flip
    void suiButton6Click(); // Clear Pixels
    void Button_ImageSizeClick();
    void Memo_TextChange();
    void suiButton3Click(); // Font
    void OnPreviewClick(int slot);
    void suiButton1Click(); // <<
    void suiButton2Click(); // >>
    void ScrollBar_XChange();
    void ScrollBar_YChange();
    void Image_ShowMouseDown(QPoint p);
    void Image_ShowMouseMove(QPoint p);
    void Image_ShowMouseUp();
    bool LoadThumbnail(int index);
    void ShowThumbnails(int first);
    void DrawThumbnail(int slot, int index);
    bool LoadThumbnailFile(QLabel *control, const std::string &path, int boxWidth, int boxHeight);
    bool ShowImageData(QLabel *control, const void *data, size_t size, int format, int boxWidth, int boxHeight);
    // Shows a picture in a picture control, which takes the picture's size; false for an empty picture.
    static bool ShowImage(QLabel *control, const Picture &picture);
    QSize RenderText();
    void BuildWorkArea();
    void DrawPreview();
    void ApplyGrayStyle(int style, bool removeDots);
    void TrackBar_DetailChange();

    // ---- burn controls
    void Button_StartClick();
    void Button_PauseClick();
    void Button_StopClick();
    void Button_TestClick();
    void Timer_DrawTimer() { DrawPreview(); }
    void Timer_TimeTimer();
    bool JobRunning() const;

    // The text lines of Memo_Text as the burn and the preview see them.
    QStringList MemoLines() const;
    int MmToPixels(double mm) const { return pictures.MmToPixels(mm); }

    // Called once a new connection is set up (settings read, origin set), for the set-up pages.
    std::function<void()> OnMachineConnected;
    // The periodic update check of the main window, run on the page's network worker.
    std::function<void()> AutoUpdate;
    // The image-size dialog: given the dark part's size (mm), the new size, or false. The dialog asks
    // refusal (an empty text: taken) before it closes, so a refused size leaves it open.
    using SizeRefusal = std::function<QString(double nw, double nh)>;
    std::function<bool(float w, float h, double *nw, double *nh, const SizeRefusal &refusal)> RunImageSizeDialog;

    Ui::TForm_Work ui;
    TImage_Show *Image_Show = nullptr;
    std::array<QLabel *, 11> ImagePreviews{};
    QTimer *Timer_Draw = nullptr;
    QTimer *Timer_Time = nullptr;
    QTimer *Timer_CheckPaste = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer_AutoOpen = nullptr;  // the connection's
    QTimer *Timer2 = nullptr;
    QTimer *Timer_Home = nullptr;
    QTimer *Timer_Width = nullptr;

    // Texts of the page, translated by Init.
    QString dialogTitle, pauseText, continueText, pictureKindText;

    MC_WorkPicture pictures;
    int burnSpeedIndex = 3;
    QStringList pixelSizeList;
    int currentStyle = 0;
    QSize textSize;        // size of the rendered text
    QSize textCanvasSize;  // the canvas the text is drawn on (the preview's size at the last load)
    QImage textCanvas;     // the text as drawn, what the preview shows of it
    int textOriginX = 12;
    int textOriginY = 0;
    QFont textFont;        // the font dialog's font
    std::vector<std::string> logoFiles;
    std::array<int, 11> previewTags{};
    // The grey-style chooser's previews of the loaded picture, made with it.
    std::array<Picture, 6> stylePreviews;
    bool firstShow = true;
    // The burn and the frame test; they work on a snapshot taken at Start and Test Size.
    MC_BurnJob burnJob;
    // Jog, Home and the laser tests: the click starts it and returns.
    MC_HandJob handJob{g_MyGrbl};
    QCheckBox *lightBox = nullptr;  // the laser test box whose run is to switch its light on
    int handRunsUnheard = 0;        // hand control runs started whose end has not reached the page

    void RunNetwork();

    // The port list, baud box, Open/Close and the version label; built with the page's widgets.
    std::unique_ptr<MC_ConnectionControls> connection;

    QUrl HelpAddress() const;
    MC_BurnRaster::Frame CalcBoundingBox() const;

private:
    void UpdateMachineControls();
    // A controller answered and was set up on the connection.
    void MachineConnected(const MC_ConnectionControls::Connection &connected);
    void SayBusy();
    // A hand control's run was refused or ended: what the page says and shows.
    void HandStarted(MC_HandJob::Start start);
    void HandEnded();
    std::vector<QWidget *> MachineControls() const;
    void ConnectHandlers();
    bool LoadPicture(bool small, std::function<bool(MC_WorkPicture &)> load, std::function<void()> then = {});
    bool TakePicture(PreparedPicture &prepared);
    // The processed picture made anew from the working one, on a worker when it is big.
    void MakeProcessed(std::function<Picture(const Picture &working)> make);
    void ShowStyleControls(int style);
    void UpdatePreparing();
    bool RefusedWhilePreparing();
    void StartNetworkWorker();
    void BurnSpeedChanged();
    void JobEnded();
    void TestEnded();
    // The burn's pause took hold, or the burn went on.
    void BurnHeld();
    QWidget *MainWindow() const;

    // The worker of the periodic update check, started by the first connection.
    XC_TimerCall timerNetwork{[this] { RunNetwork(); }};
    // Bumped whenever the processed picture is replaced or edited: a style made before is stale.
    unsigned pictureVersion = 0;
    // Picture loads and grey styles; declared last, so they stop before what their results go to.
    MC_PageWorker loadWorker{this};
    MC_PageWorker styleWorker{this};
};

extern TForm_Work *Form_Work;
