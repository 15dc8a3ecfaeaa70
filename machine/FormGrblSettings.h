#pragma once
#include "FormPage.h"

#include "ui_FormGrblSettings.h"

// The controller settings list, a sub-page of "Device Settings".
class TForm_GrblSettings : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_GrblSettings(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_GrblSettings ui;
};

extern TForm_GrblSettings *Form_GrblSettings;
