#pragma once
#include "FormPage.h"
#include "MC_NCJob.h"
#include "MC_NCPreview.h"
#include "NCLoader.h"
#include "XC_TimerBase.h"

#include "ui_NCSender.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QListWidgetItem;
class QMenu;
class XC_Xml;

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

    // My NC Files and the export (NCSenderFiles.cpp).
    void Timer_ListFileTimer();
    bool ConvertNCToLnc(const std::string &path);
    void ListNCFiles(const std::string &folder);
    bool ReadLnc(const std::string &path, XC_Xml &doc, std::string *name = nullptr);
    bool WriteLnc(const std::string &path, const XC_Xml &doc);
    bool RenameLnc(const std::string &path, const std::string &name);
    bool ListView_FilesEditing(QListWidgetItem *item);
    void ListView_FilesEdited(QListWidgetItem *item);
    void Menu_RenameClick();
    void Menu_DeleteClick();
    void PopupMenu_FilePopup(const QPoint &at);
    void Button_SaveAsClick();
    // Writes the export to the file; false (and a message) when it cannot be written.
    bool ExportNCFile(const std::string &name);
    const std::string &NcFolder() const { return m_NcFolder; }
    // The path of a list item.
    static std::string ItemPath(const QListWidgetItem *item);

    // TrueType text into G-code (NCSenderText.cpp).
    void InitText();
    void RegisterFonts();
    void FillFontList();
    void AddFont(const std::string &family);
    void ComboBox_FontNameChange();
    void Button_TextNCClick();
    void CheckBox_OutlineCharClick();
    void Edit_CharHeightExit();
    void Edit_LineHeightExit();
    // Whether a family renders "A"; tests replace it.
    std::function<bool(const std::string &family)> m_FontUsable;
    bool IsBuildingText() const;

    // The preview's fixed size: its scale never follows the layout.
    static constexpr int kPreviewWidth = 620;
    static constexpr int kPreviewHeight = 540;

    Ui::TForm_NCSender ui;
    QTimer Timer_Redraw;
    QTimer Timer_Time;
    QTimer Timer_ListFile;
    QMenu *PopupMenu_File = nullptr;
    QAction *Menu_Rename = nullptr;
    QAction *Menu_Delete = nullptr;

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
    void SetupFiles();
    void SetupText();
    void OnTextBuilt(const std::string &gcode);

    MC_NCLoader m_Loader;
    MC_NCPreview m_Preview{kPreviewWidth, kPreviewHeight};
    QString m_Texts[TextCount];
    State m_State = State::Idle;
    int64_t m_Seconds = 0;
    std::string m_NcFolder;
    std::string m_LastFont; // read once: filling the font list must not change it
    bool m_TextBusy = false;
    // Builds the text's G-code off the user-interface thread.
    class MC_TimerText : public XC_TimerBase {
    public:
        ~MC_TimerText() override { Terminate(); }
        std::function<void()> m_Job;

    protected:
        void Run() override
        {
            Stop();
            // A copy: the page may set the next job as soon as this one has posted its result.
            const std::function<void()> job = m_Job;
            if (job)
                job();
        }
    };
    MC_TimerText m_TimerText;
    // Last: its workers are joined before anything they use goes away.
    MC_NCJob m_Job;
};

extern TForm_NCSender *Form_NCSender;
