#pragma once
#include "MC_Flasher.h"
#include "MC_MyGrbl.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <string>

#include "ui_FormFirmware.h"

// The "Update firmware" dialog, shown modally: writes a GRBL image into the Arduino Nano of the
// machine with avrdude, as a job on its own worker.
class TForm_Firmware : public QDialog
{
    Q_OBJECT
public:
    // The built-in images, in the order of the firmware list.
    static constexpr const char *ImageFiles[3] = {"nano_328p_grbl_1.1_9600.hex", "nano_328p_grbl_1.1_115200.hex",
                                                  "nano_328p_grbl_0.9.hex"};
    static constexpr const char *ImageNames[3] = {"Grbl 1.1 @9600", "Grbl 1.1 @115200", "Grbl 0.9"};

    explicit TForm_Firmware(QWidget *parent = nullptr);
    ~TForm_Firmware() override;

    void Init();
    void Open();
    void ExtractFirmware();
    // Starts a flash of the image; false (and the user told why) when it cannot start.
    bool Flash(const std::string &image);
    void Timer_DoneTimer();

    void Button_GrblClick();
    void Button_OtherClick();
    void ComboBox_ClipChange() {}
    // The built-in entries say in the list whether their image is there; one that is not cannot be chosen,
    // and "Update firmware now!" is off while nothing built in can be flashed. Done when the dialog shows.
    void ShowImageAvailability();

    bool Flashing() const { return flashing; }
    bool Succeeded() const { return flasher.Succeeded(); }
    const std::string &FirmwareFolder() const { return firmwareFolder; }

    // What the dialog needs of the "Print Picture" page; the program wires them when it builds its forms.
    std::function<QString()> PortText;          // the port box's text
    std::function<void()> ToggleConnection;     // its open/close button
    std::function<void()> StartAutoOpen;        // its automatic-open timer, which reconnects
    std::function<QString()> ChooseFile;        // the ".Hex" open dialog; empty when cancelled

    Ui::TForm_Firmware ui;
    MC_Flasher flasher{g_MyGrbl};
    int settleMs = 1000;  // after closing the connection, before the flasher opens the port

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Say(QMessageBox::Icon icon, const QString &text);
    bool ChosenImageUsable() const;
    void EnableButtons(bool enabled);

    std::string firmwareFolder;
    bool builtInFirmware = false;
    bool flashing = false;
    QString successText, failText;
};

extern TForm_Firmware *Form_Firmware;
