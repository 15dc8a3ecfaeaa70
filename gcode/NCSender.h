#pragma once
#include "FormPage.h"

#include "ui_NCSender.h"

// The "NC Sender" page.
class TForm_NCSender : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_NCSender(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_NCSender ui;
};

extern TForm_NCSender *Form_NCSender;
