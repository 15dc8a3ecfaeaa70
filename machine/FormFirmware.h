#pragma once
#include "MC_Flasher.h"
#include "XC_TimerBase.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ui_FormFirmware.h"

class MC_SetupJob;

// The "Update firmware" dialog, shown modally: writes a GRBL image into the Arduino Nano of the
// machine with avrdude, on a worker thread.
class TForm_Firmware : public QDialog
{
    Q_OBJECT
public:
    // The built-in images, in the order of the firmware list.
    static constexpr const char *ImageFiles[3] = {"nano_328p_grbl_1.1_9600.hex", "nano_328p_grbl_1.1_115200.hex",
                                                  "nano_328p_grbl_0.9.hex"};

    explicit TForm_Firmware(QWidget *parent = nullptr);
    ~TForm_Firmware() override;

    void Init();
    void Open();
    void ExtractFirmware();
    // Starts a flash of the image; false (and the user told why) when it cannot start.
    bool Flash(const std::string &image);
    void RunFlash();  // worker thread
    void Timer_DoneTimer();

    void Button_GrblClick();
    void Button_OtherClick();
    void ComboBox_ClipChange() {}

    bool Flashing() const { return flashing; }
    bool Succeeded() const { return success; }
    const std::string &FirmwareFolder() const { return firmwareFolder; }

    // What the dialog needs of the "Print Picture" page; the program wires them when it builds its forms.
    std::function<QString()> PortText;          // the port box's text
    std::function<void()> ToggleConnection;     // its open/close button
    std::function<void()> StartAutoOpen;        // its automatic-open timer, which reconnects
    std::function<QString()> ChooseFile;        // the ".Hex" open dialog; empty when cancelled

    Ui::TForm_Firmware ui;
    MC_Flasher flasher;
    int settleMs = 1000;  // after closing the connection, before the flasher opens the port

    class MC_Timer : public XC_TimerBase
    {
    public:
        explicit MC_Timer(TForm_Firmware *owner) : owner(owner) {}
        ~MC_Timer() override { Terminate(); }

    protected:
        void Run() override { owner->RunFlash(); }

    private:
        TForm_Firmware *owner;
    };

private:
    void Say(QMessageBox::Icon icon, const QString &text);

    std::string firmwareFolder;
    std::vector<std::string> arguments;
    std::atomic<bool> success{false};
    std::atomic<bool> waitFirst{false};
    bool builtInFirmware = false;
    bool flashing = false;
    QString successText, failText;
    std::unique_ptr<MC_SetupJob> job;
    MC_Timer worker{this};
};

extern TForm_Firmware *Form_Firmware;
