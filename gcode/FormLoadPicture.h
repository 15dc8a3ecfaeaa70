#pragma once
#include "FormPage.h"
#include "MC_PageWorker.h"
#include "Picture.h"

#include <string>

#include "ui_FormLoadPicture.h"

// Picture wizard page 1 (size), a sub-page of "NC Sender": the loaded picture and its size in mm with
// the pixels that gives; "Next" resizes the picture when the user changed the size.
class TForm_LoadPicture : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_LoadPicture(QWidget *parent = nullptr);

    void Init();
    void ShowPage();
    void SetWidthText(bool showMm, double mm, bool showPixels, double pixels);
    void SetHeightText(bool showMm, double mm, bool showPixels, double pixels);
    void Edit_NewXMMChange();
    void Edit_NewYMMChange();
    void suiButton1Click();

    // The display copy, shrunk to the image panel; page 2 previews on it.
    const Picture &Display() const { return m_Display; }
    // A big picture is shrunk for the display on a worker; "Next" waits for it.
    bool IsScaling() const { return m_ScaleWorker.Busy(); }
    static constexpr long long kWorkerPixels = 1'000'000;
    bool Edited() const { return m_Edited; }

    Ui::TForm_LoadPicture ui;

private:
    void SetSizeText(QLineEdit *edit, QLabel *label, bool showMm, double mm, bool showPixels, double pixels);
    void FitDisplay();
    // The picture shrunk to fit a panel of that size.
    static Picture Fitted(Picture picture, QSize panel);
    void CentreImage();

    std::string m_PixelsText = "Pixels";
    Picture m_Display;
    double m_PixelSize = 0;
    double m_Width = 0, m_Height = 0;
    bool m_Edited = false;
    bool m_InNext = false;
    MC_PageWorker m_ScaleWorker{this};
};

extern TForm_LoadPicture *Form_LoadPicture;
