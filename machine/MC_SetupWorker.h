#pragma once
// A set-up page's exchange with the controller off the user-interface thread, as a job of the
// machine (MC_Job): the machine is claimed here, the lines go out on the job's worker that holds
// the claim, and the outcome comes back to the page through its event loop. The window never
// waits for a reply.

#include "MC_Job.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class MC_SetupWorker : public QObject, public MC_Job {
public:
    enum class Start {
        Running,  // the worker holds the machine; the outcome follows
        Busy,     // another job holds the machine: nothing was sent
        Closed,   // no connection: nothing to send
    };

    explicit MC_SetupWorker(MC_MyGrbl& link, QObject* parent = nullptr);
    // A running exchange has its waits cut short (the link's job stop) and is joined; its
    // outcome is dropped.
    ~MC_SetupWorker() override;

    // Claims the machine on the calling (user-interface) thread. When held, work() runs on a
    // worker thread that holds the machine, the machine is released, then done(result) runs on
    // this object's thread. work must not touch widgets; done is never called once this object
    // is gone.
    template <class Work, class Done>
    Start Run(Work work, Done done)
    {
        using Result = std::invoke_result_t<Work&>;
        auto result = std::make_shared<std::optional<Result>>();
        return Begin([work = std::move(work), result]() mutable { result->emplace(work()); },
                     [done = std::move(done), result]() mutable { done(std::move(**result)); });
    }

    // True from Run until done is called.
    bool Running() const { return m_Outstanding > 0; }
    // On the worker: waits ms, less when the exchange is to end (false then).
    bool Pause(int ms) { return Nap(ms); }
    // On the worker: the exchange should end (the page is closing, or the link's Close).
    using MC_Job::Stopping;

private:
    Start Begin(std::function<void()> work, std::function<void()> done);

    int m_Outstanding = 0;  // runs whose done has not come yet (this object's thread)
};

// What a sequence of settings lines came to.
struct MC_SettingsOutcome {
    std::vector<std::string> taken;  // the lines the controller took, in order
    std::string failedLine;          // the first line it did not take; nothing after it was sent
    std::string reply;               // that line's answer; "" when none came within the bound
    bool reread = false;             // the settings were read again afterwards
    bool Failed() const { return !failedLine.empty(); }
};

// On the job's thread: sends the lines in order, each waiting settingBoundMs for its answer, and
// stops at the first one not taken. With reread, the settings are read again after every line was
// answered (a refusal too: the others may have been taken), never after a line got no answer.
MC_SettingsOutcome MC_WriteSettings(MC_MyGrbl& link, const std::vector<std::string>& lines, bool reread);

// Why the controller refused a line, from its answer: "error:2 (bad number format)" for GRBL 1.1's
// numbered errors, 0.9's "error: Bad number format" or an alarm line as it came; "" for no answer.
std::string MC_RefusalReason(const std::string& reply);
