#pragma once
#include "FormPage.h"

#include "ui_FormDevice.h"

// The "Device Settings" page.
class TForm_Device : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Device(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_Device ui;
};

extern TForm_Device *Form_Device;
