#pragma once
#include <QDialog>

#include "ui_FormImageSize.h"

// The image-size dialog, shown modally.
class TForm_ImageSize : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_ImageSize(QWidget *parent = nullptr);

    void Init();

    Ui::TForm_ImageSize ui;
};

extern TForm_ImageSize *Form_ImageSize;
