#pragma once
// What a job tells the user when it ends: a line the controller refused (the job stops there with
// the safe stop: a skipped move would make the next one burn a path that is not in the file), a
// line the link would not send, an alarm or a reset the program did not ask for, the alarm lock
// that kept the job from starting, a setting the controller refused. Filled on the job's worker, read on the user-interface thread after the
// job's end event.

#include <functional>
#include <mutex>
#include <string>

class MC_MyGrbl;

class MC_JobReport {
public:
    void Reset();
    // An acknowledgement of `command`; an "error" reply is noted with the line it answered, and
    // Failed() turns true: the job stops.
    void Reply(const std::string& command, const std::string& reply);
    // The link would not send this line; the job stops.
    void Refused(const std::string& command);
    // The controller stopped the job by itself (an alarm, or a reset the program did not ask
    // for): `line` is what it said. positionLost: the safe stop's reset brought the alarm.
    void Halted(const std::string& line, bool positionLost);
    // A setting the link wrote for the job was refused ("$32=0: error:8").
    void SettingRefused(const std::string& what);
    // The connection went away under the job: why, and where the job was ("12/300"; "" when
    // that is unknown).
    void LinkLost(const std::string& reason, const std::string& where);
    // No answer came to `line` within the job's bound; the job stopped.
    void Unanswered(const std::string& line);
    // The controller is locked by an alarm: the job sent no move (a line was refused for the lock,
    // or it did not start). homing: the machine can home, which is what the user should do.
    void Locked(bool homing);
    // The stop's reset went out while the machine still moved, `ms` after the hold.
    void StopOverrun(int ms);
    // The stop could not set the user's origin again: the machine's zero is the origin now.
    void OriginLost();

    bool Failed() const;
    int Errors() const;
    std::string FirstError() const;  // "<line>: <reply>"
    std::string RefusedLine() const;
    std::string HaltLine() const;
    // The only thing to tell is a line refused for the alarm lock: nothing of the job moved.
    bool LockedOnly() const;
    // What the page shows at the job's end, "" when there is nothing to say; `translate` gives the
    // user's language for each English text.
    std::string Message(const std::function<std::string(const char*)>& translate) const;

    static constexpr const char* kErrorText = "The job stopped: the controller refused the line %s";
    static constexpr const char* kRefusedText = "The job stopped: the controller cannot take this line: %s";
    static constexpr const char* kHaltText =
        "The controller stopped the job: %s. It is locked now; the next job or jog asks you before it unlocks it ($X).";
    static constexpr const char* kLostText =
        "The controller raised an alarm when it was stopped: %s. The position is lost: home the machine or set the origin again.";
    static constexpr const char* kSettingText = "The controller refused a setting: %s";
    static constexpr const char* kLinkLostText =
        "The connection to the controller was lost (%s). Check the cable and the controller's power, then open the port again.";
    static constexpr const char* kEndedAtText = "The job ended at line %s.";
    static constexpr const char* kUnansweredText = "The controller did not answer the line %s in time; the job stopped.";
    static constexpr const char* kAlarmHomeText =
        "The controller is locked by an alarm: the machine has lost its position. Home the machine (Home) before you burn.";
    static constexpr const char* kAlarmOriginText =
        "The controller is locked by an alarm: the machine has lost its position. Check where the origin is before you burn.";
    static constexpr const char* kNotStartedText = "Nothing was moved; the job did not start.";
    static constexpr const char* kUnlockQuestionText = "Unlock the controller now ($X) and start?";
    static constexpr const char* kOverrunText =
        "The machine was still moving %s s after the stop; it was reset while moving.";
    static constexpr const char* kOriginText =
        "The machine stopped, but its origin could not be set again: the machine's zero is the origin now. Set the origin again before the next job.";
    static constexpr const char* kResetText =
        "The controller reset itself during the job (%s) and dropped what it had planned; the job stopped.";

private:
    mutable std::mutex m_Mutex;
    int m_Errors = 0;
    std::string m_FirstError;
    std::string m_Refused;
    std::string m_Halt;
    bool m_PositionLost = false;
    std::string m_Setting;
    std::string m_Lost, m_LostWhere;
    std::string m_Unanswered;
    bool m_Locked = false;
    bool m_Homing = false;
    int m_OverrunMs = 0;
    bool m_OriginLost = false;
};

// The end every job shares after a Stop, a refused line or a Close: the safe stop, then the line
// that lifts the laser or pen. False when nothing more may be sent (an alarm: noted in the report;
// or no controller).
bool MC_StopMachine(MC_MyGrbl& link, MC_JobReport& report);
// The controller halted the job (alarm, unexpected reset): noted in the report; nothing is sent.
void MC_NoteHalt(MC_MyGrbl& link, MC_JobReport& report);
// A refused setting the link wrote for the job goes into the report.
void MC_NoteSettings(MC_MyGrbl& link, MC_JobReport& report);
