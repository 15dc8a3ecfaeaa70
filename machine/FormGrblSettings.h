#pragma once
#include "FormPage.h"
#include "MC_SetupWorker.h"

#include <QString>

#include "ui_FormGrblSettings.h"

class QTreeWidgetItem;

// The controller settings list, a sub-page of "Device Settings": every `$` setting with its value and
// description; values are edited in place, the changed ones sent with Apply.
class TForm_GrblSettings : public FormPage
{
    Q_OBJECT
public:
    // What a row keeps beside its two columns.
    static constexpr int NumberRole = Qt::UserRole;      // the setting's number
    static constexpr int StateRole = Qt::UserRole + 1;   // 0 unchanged, 1 changed by the user
    static constexpr int ValueRole = Qt::UserRole + 2;   // the value before the edit

    explicit TForm_GrblSettings(QWidget *parent = nullptr);

    void Init();
    // The list from the settings read last.
    void FillList();
    // Reads the settings on the worker, then fills the list; while a job holds the machine the list
    // shows what was read last.
    void ReadList();
    void ShowPage();

    void ListView_GrblEdited(QTreeWidgetItem *item, int column);
    void ListView_GrblSelectItem(QTreeWidgetItem *item);
    void ListView_GrblCustomDrawItem();
    void Button_ApplyClick();
    void Button_ResetClick();
    void Button_BackClick();
    // Apply and Reset follow the link's state.
    void UpdateMachineControls();
    // An exchange with the controller runs on the page's worker.
    bool Exchanging() const { return setupWorker.Running(); }

    Ui::TForm_GrblSettings ui;

private:
    void AfterWrite();
    void AfterApply(const MC_SettingsOutcome &outcome, const std::vector<std::string> &lines);
    QString RefusalText(const MC_SettingsOutcome &outcome) const;
    void SayBusy();

    QString resetQuestion, warningCaption;
    bool filling = false;
    bool filled = false;  // the list was filled once
    MC_SetupWorker setupWorker{g_MyGrbl};  // last member: joined before the rest of the page goes
};

extern TForm_GrblSettings *Form_GrblSettings;
