#pragma once
// The "Quick Tagging" page without widgets: the placeholders of the tag text, the text's GBK
// bytes for the stroke font, and the tag burn, a job of the machine (MC_Job) that streams the
// tag's G-code. The page learns of the job's end through Events, called on the job's worker.

#include "MC_Job.h"
#include "XC_TimeOut.h"

#include <ctime>
#include <deque>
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

class MC_TagJob : public MC_Job {
public:
    struct Events {
        std::function<void()> jobEnd;
    };

    MC_TagJob(MC_MyGrbl &link, MC_KernelWork &settings);
    ~MC_TagJob() override;

    void SetEvents(Events events) { m_Events = std::move(events); }

    // Claims the machine and burns the G-code with the feed text as typed ("G1F" + speed).
    // False when the link is not connected, a job holds the machine, or a line (the feed lines too)
    // does not pass the gate. Stop and the end are
    // the job's (RequestStop, IsRunning, Report): a stopped burn ends after its current line
    // and still writes its laser-off.
    bool Start(const std::string &gcode, const std::string &speed);

    // For tests: the clock of the stall bound, and the pause before the first line.
    void SetTickSource(XF_TickSource tick) { m_Tick = tick; }
    void SetStartDelayMs(int ms) { m_StartDelayMs = ms; }

    // Unacknowledged lines and bytes (with their line ends) in flight; an answer must come
    // within kStallMs or the job ends.
    static constexpr int kMaxPending = 5;
    static constexpr int kMaxBytes = 90;
    static constexpr uint32_t kStallMs = 60000;

private:
    enum class End { NotStarted, Done, Broken, Stalled };
    void RunBurn(const std::string &gcode, const std::string &speed);
    End Stream(const std::vector<std::string> &lines, const std::string &feed);
    End Drain(End end, size_t count);
    void Finish(End end, size_t count);
    // Takes the answers; each moves the file's lines answered on.
    bool TakeLineAnswers();
    // Whether the line may go out now with `pending` lines unanswered.
    bool HasRoom(const std::string &line, bool alone, int pending) const;
    // True (logged, noted for the user, queue dropped) once no answer came for kStallMs.
    bool Stalled(XC_TimeOut &silence);

    MC_KernelWork &m_Settings;
    Events m_Events;
    XF_TickSource m_Tick = XF_GetTickCount;
    int m_StartDelayMs = 500;
    // The worker's: per queued line not yet answered, its line of the file (1 on); the last answered.
    std::deque<size_t> m_Marks;
    size_t m_Answered = 0;
};
