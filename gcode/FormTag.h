#pragma once
#include "FormPage.h"
#include "MC_TagJob.h"

#include "ui_FormTag.h"

#include <QTimer>

#include <ctime>
#include <functional>
#include <string>
#include <thread>

// The "Quick Tagging" page: a text with date and time placeholders, burned with the stroke font
// (and TrueType faces for the characters it lacks).
class TForm_Tag : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Tag(QWidget *parent = nullptr);
    ~TForm_Tag() override;

    void Init();
    void ShowPage();
    // Called on every change of the link's state. Connected: "Burn Now" is enabled while the
    // machine is free. Not connected: "Burn Now" is disabled and a running burn ends.
    void EnableBurn();
    void StopBurn();

    void Button_BurnNowClick();
    void Edit_TextChange();
    void Timer1Timer();
    void Edit_SpeedKeyPress(QChar &key);
    void Edit_SpeedExit();
    void Edit_FontHeightExit();

    // The local time the placeholders show; tests set a fixed one.
    void SetClock(std::function<std::tm()> clock) { m_Clock = std::move(clock); }
    MC_TagJob &Job() { return m_Job; }
    // The G-code of the last "Burn Now".
    const std::string &GCode() const { return m_GCode; }

    Ui::TForm_Tag ui;
    QTimer Timer1;

private:
    void UpdateBurnButton();
    void OnJobEnd();
    // On the user-interface thread once the builder is done: the refusal of a font file, the
    // characters no font has (then nothing is burned), then the job.
    void OnBuilt(std::string gcode, std::string speed, std::string refusal, std::string missing);

    std::string m_GCode;
    MC_TagJob m_Job;
    std::function<std::tm()> m_Clock;
    bool m_Restored = false; // the saved values are shown once; later showings keep what was typed
    // Reads the font (the first time) and makes the G-code, so a big font file never holds the window.
    std::thread m_Builder;
};

extern TForm_Tag *Form_Tag;
// The stroke font is loaded at the first "Burn Now" of a run.
extern bool g_MyFontLoaded;

// The tag's font height: a plain number above 0 and up to 200 mm (the TrueType text's own limit),
// so a typing slip cannot send coordinates far outside the work.
bool TagFontHeight(const std::string &text, double &height);
