#pragma once
#include "FormPage.h"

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
    void FillList();
    void ShowPage();

    void ListView_GrblEdited(QTreeWidgetItem *item, int column);
    void ListView_GrblSelectItem(QTreeWidgetItem *item);
    void ListView_GrblCustomDrawItem();
    void Button_ApplyClick();
    void Button_ResetClick();
    void Button_BackClick();
    // Apply and Reset follow the link's state.
    void UpdateMachineControls();

    Ui::TForm_GrblSettings ui;

private:
    void AfterWrite();
    void SayBusy();
    void WaitForBanner(const std::string &reply);

    QString resetQuestion, warningCaption;
    bool filling = false;
    bool filled = false;  // the list was filled once
};

extern TForm_GrblSettings *Form_GrblSettings;
