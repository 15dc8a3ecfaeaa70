#pragma once
#include <QDialog>

#include "ui_FormAbout.h"

// The About box, shown modally from the main window's menu.
class TForm_About : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char *ContactAddress = "support@corvane.net";

    explicit TForm_About(QWidget *parent = nullptr);

    void Init();
    void suiButton1Click();

    Ui::TForm_About ui;
};

extern TForm_About *Form_About;
