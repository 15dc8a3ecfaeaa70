#pragma once
#include "FormPage.h"
#include "MC_NCJob.h"
#include "MC_PictureNC.h"
#include "MC_NCPreview.h"
#include "NCLoader.h"
#include "MC_PageWorker.h"

#include "ui_NCSender.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QListWidgetItem;
class QMenu;
class XC_Xml;
struct NCFileItem;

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
    // The link's state changed: the machine controls and the load routes follow it.
    void OnLinkChanged();
    void OnConnected();
    void OnDisconnected();
    void UpdateMachineControls();

    // A file the user picked (a DXF drawing included): normalised, and its feed moves the speed slider.
    void OpenNCFile(const std::string &name);
    // Any other load route (library files, ".lnc" documents, the working file of the generators).
    void LoadNCFile(const std::string &name);
    void DrawProgress();

    // Where the G-code file dialogs start: the folder last used for G-code, else the home folder.
    static QString GCodeFolder();
    void Button_LoadClick();
    void Button_DXFClick();
    void Button_StartClick();
    void Button_PauseClick();
    void Button_TestClick();
    void TrackBar_SpeedChange();
    void ListView_FilesChange();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void Radio_ModeLineClick();
    void Timer_TimeTimer();
    void Timer_RedrawTimer();

    // Pictures into G-code (NCSenderPicture.cpp).
    void Button_NewFileClick();
    // Decodes m_PicturePath and shows the first wizard page, then calls loaded. A big file is decoded
    // on a worker while the page is locked: true then means it is under way.
    bool LoadPicture(std::function<void()> loaded = {});
    static constexpr unsigned long long kDecodeWorkerBytes = 1024 * 1024;
    bool IsDecodingPicture() const { return m_DecodeWorker.Busy(); }
    void LoadDefaultPicture();
    static bool FitImage(Picture &picture, int boxWidth, int boxHeight);
    // Builds the Full, Cutting and Line texts and loads the selected one; a large picture is built on
    // a worker while the page is locked.
    void BuildImageNC();
    bool IsBuildingPicture() const { return m_PictureBusy; }
    // A big file's preview is drawn on a worker; the page waits meanwhile.
    bool IsDrawingPreview() const { return m_PreviewWorker.Busy(); }
    static constexpr size_t kPreviewWorkerLines = 100000;
    // A file or generated text from this size on (a drawing from the smaller size) is loaded on a
    // worker while the page is locked; so is any load that comes while one runs.
    static constexpr long long kLoadWorkerBytes = 256 * 1024;
    static constexpr long long kDxfWorkerBytes = 32 * 1024;
    bool IsLoading() const { return m_LoadWorker.Busy(); }
    // The font list fills once the fonts were checked on a worker.
    bool IsCheckingFonts() const { return m_FontWorker.Busy(); }
    // Any worker of the page under way: the page is locked meanwhile.
    bool IsWorking() const;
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

    // My NC Files and the export (NCSenderFiles.cpp). At start-up the folder's ".nc" files are made
    // into documents and the folder is listed on a worker; the list fills when that is done.
    void Timer_ListFileTimer();
    bool IsListingFiles() const { return m_FilesWorker.Busy(); }
    void ListNCFiles(const std::string &folder);
    void AddNCFiles(const std::vector<NCFileItem> &files);
    bool RenameLnc(const std::string &path, const std::string &name);
    bool ListView_FilesEditing(QListWidgetItem *item);
    void ListView_FilesEdited(QListWidgetItem *item);
    void Menu_RenameClick();
    void Menu_DeleteClick();
    void PopupMenu_FilePopup(const QPoint &at);
    void Button_SaveAsClick();
    // Builds the export and writes it to the file on a worker while the page is locked; then
    // done(written) follows on this thread, after a message when it could not be written.
    void ExportNCFile(const std::string &name, std::function<void(bool written)> done = {});
    bool IsExporting() const { return m_ExportWorker.Busy(); }
    // The path of a list item.
    static std::string ItemPath(const QListWidgetItem *item);

    // TrueType text into G-code (NCSenderText.cpp).
    void InitText();
    static void RegisterFonts();
    void FillFontList();
    // Adds a family the list does not hold yet when it renders "A".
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

    void ConnectPictureRoute();
    void LoadModeText(QRadioButton *radio, const std::string &text);
    void OnPictureBuilt(MC_PictureNC::Texts texts);
    // A job's own line that the controller could not take: nothing is sent.
    void SayNotSent(const std::string &line);
    void OnPictureLoaded();
    void PictureMessage(const char *english, const std::string &path = std::string());

    bool AfterLoad(MC_NCLoader::Result result);
    // Runs a load route at once, or on the load worker when the input is big or a load is under way;
    // then(loaded) follows on this thread, unless a newer load came meanwhile.
    using LoadRoute = std::function<MC_NCLoader::Result(MC_NCLoader &)>;
    void RunLoad(bool big, LoadRoute route, std::function<void(bool)> then);
    void LoadGeneratedText(const std::string &text, std::function<void(bool)> then = {});
    // Locks the page (busy cursor, progress after a second) while any worker runs, and frees it after.
    void UpdateWorkLock();
    // The usable families as shown and as kept (language-neutral), and the saved font's kept name.
    struct FontNames {
        std::vector<std::pair<std::string, std::string>> families;
        std::string last;
    };
    void FontsChecked(const FontNames &names);
    void InsertFont(const std::string &shown, const std::string &neutral);
    // The chosen family's language-neutral name, which opens it and is saved.
    std::string ChosenFont() const;
    void LoadPreview();
    // GRBL's laser mode as the next job runs it: a rapid then never burns, so the preview leaves it out.
    bool JobLaserMode() const;
    // The fastest the connected machine moves in X and Y ($110, $111), mm/min; 0 when unknown.
    int MachineMaxRate() const;
    // The speed label: the job speed as far as the machine can go.
    void ShowSpeed();
    // Draws the preview again when the laser mode a job would run in changed (never during a job).
    void FollowLaserMode();
    void AdoptPreview(MC_NCPreview::Prepared prepared);
    void OnPreviewDrawn(MC_NCPreview::Prepared prepared);
    void ShowSize();
    void ShowDisplay(const Picture &display);
    void OnJobEnd();
    // The job's pause took hold, or it goes on.
    void OnJobHeld();
    void OnTestEnd();
    void SetIdleControls();
    void SetupFiles();
    void SetupText();
    // lacking: the message naming the characters the chosen face has not (nothing is loaded then).
    void OnTextBuilt(const std::string &gcode, const std::string &lacking);

    MC_NCLoader m_Loader;
    MC_NCPreview m_Preview{kPreviewWidth, kPreviewHeight};
    QString m_Texts[TextCount];
    State m_State = State::Idle;
    std::string m_StepsShown; // the controller's $100 the pixel sizes were last made for
    int64_t m_Seconds = 0;
    QPointer<QMessageBox> m_FilePauseBox; // says why the file's M0 paused the job
    void CloseFilePauseBox();
    std::string m_ListLoaded; // the list item whose file was loaded last
    QWidget *m_FilesViewport = nullptr;

    std::string m_NcFolder;
    bool m_PictureBusy = false;
    // Read once: filling the font list must not change it. Saved by its language-neutral name, as the
    // shown names follow the interface language; an older shown name is still found.
    std::string m_LastFont;
    // The heavy work, each kind on a worker of its own: the newest request of a kind wins. All but the
    // font check lock the page while they run. Declared after everything their results go to.
    MC_PageWorker m_TextWorker;
    MC_PageWorker m_PictureWorker;
    MC_PageWorker m_DecodeWorker;
    MC_PageWorker m_LoadWorker;
    MC_PageWorker m_PreviewWorker;
    MC_PageWorker m_FontWorker;
    MC_PageWorker m_FilesWorker;
    MC_PageWorker m_ExportWorker;
    bool m_FontsChecked = false;
    bool m_Locked = false; // the page is locked for a worker, with the busy cursor
    bool m_PreviewLaserMode = false; // the laser mode the preview was drawn for
    QTimer Timer_Progress; // a second into the work, the progress bar shows it is under way
    int m_ProgressShown = 0;
    // Last: its workers are joined before anything they use goes away.
    MC_NCJob m_Job;
};

extern TForm_NCSender *Form_NCSender;

// A dialog filter: the name and its patterns ("*.nc;*.lnc"), matched whatever the letters' case.
QString NC_FileFilter(const QString &name, const QString &patterns);
// Why lines were refused, in the user's language: the line and what is wrong with it.
QString NC_FaultMessage(const NCLineFault &fault);
