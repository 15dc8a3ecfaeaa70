#pragma once
#include "FormPage.h"
#include "MC_NCJob.h"
#include "MC_PictureNC.h"
#include "MC_NCPreview.h"
#include "NCLoader.h"

#include "ui_NCSender.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <mutex>

// The "NC Sender" page: loads G-code, shows its preview, streams it and runs the frame test. The work
// is done by the loader, preview and job engines; the page only carries it to and from the controls.
class TForm_NCSender : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_NCSender(QWidget *parent = nullptr);
    ~TForm_NCSender() override;

    void Init();
    void ShowPage();
    void SetPixelSizeList(double stepsPerMm);
    void OnConnected();
    void OnDisconnected();

    // A file the user picked (a DXF drawing included): normalised, and its feed moves the speed slider.
    void OpenNCFile(const std::string &name);
    // Any other load route (library files, ".lnc" documents, the working file of the generators).
    bool LoadNCFile(const std::string &name);
    void DrawProgress();

    void Button_LoadClick();
    void Button_DXFClick();
    void Button_StartClick();
    void Button_PauseClick();
    void Button_TestClick();
    void TrackBar_SpeedChange();
    void ListView_FilesChange();
    void Radio_ModeLineClick();
    void Timer_TimeTimer();
    void Timer_RedrawTimer();

    // Pictures into G-code (NCSenderPicture.cpp).
    void Button_NewFileClick();
    bool LoadPicture();
    void LoadDefaultPicture();
    static bool FitImage(Picture &picture, int boxWidth, int boxHeight);
    // Builds the Full, Cutting and Line texts and loads the selected one; a large picture is built on
    // a worker while the page is locked.
    void BuildImageNC();
    bool IsBuildingPicture() const { return m_PictureBusy; }
    void Radio_ModeFullClick();
    void Radio_ModeCutClick();
    void ComboBox_PixelSizeChange();
    void ComboBox_PixelSizeClick();
    void Button_NewSizeClick();
    void Button_ResetSizeClick();
    void Edit_NewXMMChange();
    void Edit_NewYMMChange();

    std::string m_PicturePath;
    Picture m_NCPicture;   // as loaded, and as resized by wizard page 1
    Picture m_WorkPicture; // the copy the last build converted
    int m_Detail = 0;
    double m_CurWidth = 0, m_CurHeight = 0, m_RequestedWidth = 0;

    // The preview's fixed size: its scale never follows the layout.
    static constexpr int kPreviewWidth = 620;
    static constexpr int kPreviewHeight = 540;

    Ui::TForm_NCSender ui;
    QTimer Timer_Redraw;
    QTimer Timer_Time;

    // The Full, Cutting and Line mode G-code of the current picture.
    std::string m_GCodeFull, m_GCodeCut, m_GCodeLine;

    MC_NCLoader &Loader() { return m_Loader; }
    MC_NCJob &Job() { return m_Job; }
    const MC_NCPreview &Preview() const { return m_Preview; }

private:
    enum class State { Idle, Running, Stopping, Testing };
    enum Text { TextStart, TextStop, TextPause, TextContinue, TextStopping, TextEmpty, TextGCodeFile, TextAllFiles,
                TextDxfFile, TextSaveAsDxf, TextNotice, TextCount };

    // Runs one picture build off the user-interface thread.
    class MC_TimerPicture : public XC_TimerBase {
    public:
        ~MC_TimerPicture() override { Terminate(); }
        void SetJob(std::function<void()> job);

    protected:
        void Run() override;

    private:
        std::mutex m_Lock;
        std::function<void()> m_Job;
    };

    void ConnectPictureRoute();
    void LoadModeText(QRadioButton *radio, const std::string &text);
    void OnPictureBuilt(MC_PictureNC::Texts texts);
    void PictureMessage(const char *english, const std::string &path = std::string());

    bool AfterLoad(MC_NCLoader::Result result);
    void ShowDisplay(const Picture &display);
    void OnJobEnd();
    void OnTestEnd();
    void SetIdleControls();

    MC_NCLoader m_Loader;
    MC_NCPreview m_Preview{kPreviewWidth, kPreviewHeight};
    QString m_Texts[TextCount];
    State m_State = State::Idle;
    int64_t m_Seconds = 0;
    std::string m_NcFolder;
    bool m_PictureBusy = false;
    MC_TimerPicture m_TimerPicture;
    // Last: its workers are joined before anything they use goes away.
    MC_NCJob m_Job;
};

extern TForm_NCSender *Form_NCSender;

// A dialog filter: the name and its patterns ("*.nc;*.lnc"), matched whatever the letters' case.
QString NC_FileFilter(const QString &name, const QString &patterns);
