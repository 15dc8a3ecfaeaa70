#pragma once
// The "Quick Tagging" page without widgets: the placeholders of the tag text, the text's GBK
// bytes for the stroke font, and the tag burn, which streams the tag's G-code on its own worker.
// The page learns of the job's end through Events, called on the worker thread.

#include "MC_JobReport.h"
#include "MC_MyGrbl.h"
#include "XC_TimeOut.h"
#include "XC_TimerBase.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MC_KernelWork;

// "$y" (the year), "$m", "$d", "$H", "$M", "$S" (two digits each) replaced by the time, in this
// order; case matters ("$m" month, "$M" minute).
std::string TagFinalText(std::string_view text, const std::tm &now);
bool TagHasPlaceholder(std::string_view text);
// The UTF-8 text in GBK (code page 936), the stroke font's encoding; characters that GBK lacks
// and broken UTF-8 are left out.
std::string TagToGbk(std::string_view utf8);

class MC_TagJob {
public:
    struct Events {
        std::function<void()> jobEnd;
    };

    class MC_Timer : public XC_TimerBase {
    public:
        ~MC_Timer() override { Terminate(); }
        MC_TagJob *m_Owner = nullptr;

    protected:
        void Run() override;
    };

    MC_TagJob(MC_MyGrbl &link, MC_KernelWork &settings);
    ~MC_TagJob();
    MC_TagJob(const MC_TagJob &) = delete;
    MC_TagJob &operator=(const MC_TagJob &) = delete;

    void SetEvents(Events events) { m_Events = std::move(events); }

    // Claims the machine and burns the G-code with the feed text as typed ("G1F" + speed).
    // False when the link is not connected or a job holds the machine.
    bool Start(const std::string &gcode, const std::string &speed);
    // The job ends after its current line and still writes its laser-off; the link's waits on
    // the job give up at once.
    void RequestStop();
    bool IsRunning() const { return m_Running.load(); }
    // What the last burn has to tell the user; read after its end.
    const MC_JobReport &Report() const { return m_Report; }

    // For tests: the clock of the stall bound, and the pause before the first line.
    void SetTickSource(XF_TickSource tick) { m_Tick = tick; }
    void SetStartDelayMs(int ms) { m_StartDelayMs = ms; }

    // Unacknowledged lines and bytes (with their line ends) in flight; an answer must come
    // within kStallMs or the job ends.
    static constexpr int kMaxPending = 5;
    static constexpr int kMaxBytes = 90;
    static constexpr uint32_t kStallMs = 60000;

private:
    enum class End { NotStarted, Done, Stopped, Stalled, Lost };
    void RunBurn();
    End Stream(const std::vector<std::string> &lines, const std::string &feed);
    End Drain(End end);
    void Finish(End end);
    bool LinkLost() const;
    bool Stopping() const;
    bool TakeAnswers();
    // Whether the line may go out now with `pending` lines unanswered.
    bool HasRoom(const std::string &line, bool alone, int pending) const;
    // True (logged, queue dropped) once no answer came for kStallMs.
    bool Stalled(XC_TimeOut &silence);

    MC_MyGrbl &m_Link;
    MC_KernelWork &m_Settings;
    Events m_Events;
    MC_JobReport m_Report;
    XF_TickSource m_Tick = XF_GetTickCount;
    int m_StartDelayMs = 500;

    std::string m_GCode; // written by Start before the worker runs, then only read by it
    std::string m_Speed;
    std::atomic<bool> m_Running{false}, m_Stop{false};
    std::atomic<MC_JobTicket> m_Ticket{0};
    MC_Timer m_Timer;
};
