#pragma once
#include "FormPage.h"

#include "ui_FormTag.h"

// The "Quick Tagging" page.
class TForm_Tag : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Tag(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_Tag ui;
};

extern TForm_Tag *Form_Tag;
