#pragma once
#include "FormPage.h"
#include "MC_NCJob.h"
#include "MC_NCPreview.h"
#include "NCLoader.h"

#include "ui_NCSender.h"

#include <QString>
#include <QTimer>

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
    // Last: its workers are joined before anything they use goes away.
    MC_NCJob m_Job;
};

extern TForm_NCSender *Form_NCSender;
