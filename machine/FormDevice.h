#pragma once
#include "FormPage.h"
#include "MC_SetupWorker.h"
#include "XC_Xml.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ui_FormDevice.h"

class QTextDocument;
class QTimer;
class QUrl;

// The "Device Settings" page: the machine model chosen from the machine list, the motion settings
// written into the controller, axis inversion, end stops, pen or servo drawing, laser power and the
// weak pointer light. It leads to the GRBL settings page and the firmware dialog.
class TForm_Device : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Device(QWidget *parent = nullptr);

    void Init();
    void ShowPage();
    // The boxes from the settings read last; laser mode and $81 are switched off on the worker.
    void RefreshFromController();

    // The line that sets the first setting whose description begins with the prefix; "" when the
    // controller has no such setting or the value is empty.
    std::string GrblSettingLine(const std::string &prefix, const std::string &value) const;
    bool GetGrblSetting(const std::string &prefix, double &value) const;
    // An exchange with the controller runs on the page's worker.
    bool Exchanging() const { return setupWorker.Running(); }

    void SelectMachine(int id);
    void NavigateMachineList(const QUrl &url);
    // Each run of text of the page in the user-interface language, where the language file has it.
    static void TranslateDocument(QTextDocument *document);
    // The machine list is about to follow a link; false cancels it.
    bool Browser_MachineListBeforeNavigate2(const QUrl &url);
    // The page of the machine list for this system language, LanguageId and edition.
    static std::string MachineListPage(int systemLanguage, int languageId, bool oem);

    void TrackBar_PWMChange();
    void Timer_TestTimer();
    void Button_WeakDecClick();
    void Button_WeakAddClick();
    void Edit_WeakLightChange();
    void Button_GrblClick();
    void Button_DefaultClick();
    void Button_SaveSettingsClick();
    void CheckBox_PenDrawingClick();  // the pen box changed, by the user or by the program
    void CheckBox_PenDrawingUserClick();
    void CheckBox_ServoClick();
    void CheckBox_LaserModeClick();
    void Button_FirmwareClick();
    // Save and the model's defaults follow the link's state.
    void UpdateMachineControls();

    int MachineId() const { return machineId; }
    const XC_Xml &Presets() const { return presets; }

    // What the page needs of the "Print Picture" page; the program wires them when it builds its forms.
    std::function<QString()> PortText;               // the port box's text
    std::function<void(bool)> ShowHomeButton;        // the home button shown or hidden
    std::function<void(const QUrl &)> OpenExternal;  // a shop link, in the desktop's browser

    Ui::TForm_Device ui;
    QTimer *Timer_Test = nullptr;

private:
    void BuildPresets();
    // The save's lines, in the order they are sent. Maximum rates only with a model's defaults.
    std::vector<std::string> SaveLines(bool maxRates) const;
    // What the save keeps on this computer, whether or not the controller can be reached.
    void StoreSaved();
    // The home button follows the homing setting read last.
    void ShowHome();
    // Sends the lines on the worker; after the outcome is shown, `after` runs (not when busy).
    MC_SetupWorker::Start WriteSettings(std::vector<std::string> lines, bool reread,
                                        std::function<void(const MC_SettingsOutcome &)> after);
    void SayRefused(const MC_SettingsOutcome &outcome);
    bool CheckNumbers();
    void SayBusy();

    QString powerCaption, defaultAccelCaption, defaultSpeedCaption, xyStepsCaption;
    int machineId = 0;
    bool modelChosen = false;  // a model with its picture was chosen once
    XC_Xml presets;
    int systemLanguage = 0;
    MC_SetupWorker setupWorker{g_MyGrbl};  // last member: joined before the rest of the page goes
};

extern TForm_Device *Form_Device;
