#pragma once
#include <QDialog>

#include "ui_FormFirmware.h"

// The controller firmware dialog, shown modally.
class TForm_Firmware : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_Firmware(QWidget *parent = nullptr);

    void Init();
    void Open();

    Ui::TForm_Firmware ui;
};

extern TForm_Firmware *Form_Firmware;
