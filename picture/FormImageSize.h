#pragma once
#include "MC_ImageSizeInput.h"

#include <QDialog>
#include <functional>

#include "ui_FormImageSize.h"

// The image-size dialog of "Print Picture", shown modally: the current size of the picture's dark
// part in millimetres, and the new width and height the user types (in the same ratio while
// "Keep scale" is ticked).
class TForm_ImageSize : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_ImageSize(QWidget *parent = nullptr);

    void Init();
    // Shows the dialog for a dark part of w × h mm until it closes; true when the user typed into
    // an edit meanwhile, and then NewWidth() and NewHeight() hold the size to apply.
    bool Run(float w, float h);
    float NewWidth() const { return input.newWidth; }
    float NewHeight() const { return input.newHeight; }
    // Asked before a typed size closes the dialog: a text says why it is refused, and it stays open.
    std::function<QString(double nw, double nh)> Refusal;

    void Edit_WidthChange();
    void Edit_HeightChange();
    void Button_ImageSizeClick();

    Ui::TForm_ImageSize ui;

private:
    void Typed(bool width);

    MC_ImageSizeInput input;
};

extern TForm_ImageSize *Form_ImageSize;
