#pragma once
// The machine's configuration: what Device Settings sets (power, pen, servo), what the link learnt
// of the controller's laser, and the settings lines that change the controller's configuration.
// Read from any thread; the lines go through the link like any page's.

#include "MC_GrblReport.h"

#include <atomic>
#include <string>
#include <vector>

class MC_MyGrbl;

class MC_MachineSetup {
public:
    explicit MC_MachineSetup(MC_MyGrbl& link) : m_Link(link) {}
    MC_MachineSetup(const MC_MachineSetup&) = delete;
    MC_MachineSetup& operator=(const MC_MachineSetup&) = delete;

    int LaserPower() const { return m_LaserPower.load(); }  // percent
    void SetLaserPower(int percent) { m_LaserPower = percent; }
    double PenDownDepth() const { return m_PenDownDepth.load(); }  // mm; above 0: pen drawing machine
    void SetPenDownDepth(double mm) { m_PenDownDepth = mm; }
    bool Servo() const { return m_Servo.load(); }
    void SetServo(bool on) { m_Servo = on; }
    // What the link itself learnt: the weak light it switched on, and the controller's settings.
    bool WeakLightOn() const { return m_WeakLightOn.load(); }
    bool LaserMode() const { return m_LaserMode.load(); }        // the controller's $32 is 1
    bool LaserCapable() const { return m_LaserCapable.load(); }  // the controller reported $32
    int LaserMax() const { return m_LaserMax.load(); }           // $30 when in 1..1000

    // A job's line as this machine takes it: a pen machine lowers and lifts its pen for M3/M5,
    // a servo gets time to turn.
    std::string RewriteCommand(const std::string& command) const;
    // The laser's power as a job line ("M4 S800" in laser mode, "S800" otherwise).
    std::string LaserPowerText() const;

    bool IsHomingEnabled() const;
    void SetHoming(bool on);
    void ClearSetting81();
    bool SetLaserMode(bool on);
    void HoldMotors(bool on);
    bool SendLaserPower();
    bool WeakLaserOn();
    bool LaserOff();
    bool RestoreWeakLaser();
    // A job switched the weak light on or off itself: RestoreWeakLaser follows it.
    void NoteWeakLight(bool on) { m_WeakLightOn = on; }

private:
    friend class MC_MyGrbl;
    // Tests stand in for what a controller reported (tests/support).
    friend struct MC_MyGrblTestHook;
    // A "$$" dump was read (empty: the settings are unknown again).
    void Learn(const std::vector<MC_GrblSetting>& settings);
    // GRBL 0.8c numbers its settings differently ($17 is homing there), so they are found by meaning.
    std::string FindSetting(const char* descriptionPrefix, const char* fallback) const;

    MC_MyGrbl& m_Link;
    std::atomic<int> m_LaserPower {100};
    std::atomic<bool> m_WeakLightOn {false};
    std::atomic<double> m_PenDownDepth {0};
    std::atomic<bool> m_Servo {false};
    std::atomic<bool> m_LaserMode {false};
    std::atomic<bool> m_LaserCapable {false};
    std::atomic<int> m_LaserMax {1000};
};
