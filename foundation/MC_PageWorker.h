#pragma once
// A page's heavy work (a drawing converted, a big file loaded, text or a picture made into G-code)
// off the user-interface thread, on one thread of its own. The newest request wins: one not yet
// started is replaced by the next, the one running is told to stop (its stop flag is set), and
// the result of one that ran meanwhile is dropped. The result comes back on this object's thread
// through its event loop; none comes once the object is gone.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

class MC_PageWorker : public QObject {
public:
    explicit MC_PageWorker(QObject *parent = nullptr);
    // Tells the work in progress to stop and waits for it; its result and any request not yet
    // started are dropped.
    ~MC_PageWorker() override;

    // work() runs on the worker and must not touch widgets; done(result) runs on this object's
    // thread, only when no newer request was posted meanwhile. False when the thread cannot be made.
    // A work that takes a stop flag (const std::atomic<bool> &) may look at it now and then and
    // give up once it is set: a newer request, or the page closing, has made its result useless.
    template <class Work, class Done>
    bool Post(Work work, Done done)
    {
        if constexpr (std::is_invocable_v<Work &, const std::atomic<bool> &>) {
            using Result = std::invoke_result_t<Work &, const std::atomic<bool> &>;
            auto result = std::make_shared<std::optional<Result>>();
            return Queue([work = std::move(work), result](const std::atomic<bool> &stop) mutable {
                result->emplace(work(stop));
            },
                         [done = std::move(done), result]() mutable { done(std::move(**result)); });
        } else {
            using Result = std::invoke_result_t<Work &>;
            auto result = std::make_shared<std::optional<Result>>();
            return Queue([work = std::move(work), result](const std::atomic<bool> &) mutable { result->emplace(work()); },
                         [done = std::move(done), result]() mutable { done(std::move(**result)); });
        }
    }

    // Frees what the page no longer needs (a replaced file's lines) on the worker, where its time
    // does not stall the window.
    void Dispose(std::shared_ptr<const void> object);

    // From a Post until the newest request's result has been handed over.
    bool Busy() const { return m_Posted != m_Handed; }

private:
    bool Queue(std::function<void(const std::atomic<bool> &)> work, std::function<void()> done);
    bool StartThread(); // under m_Mutex
    void Loop();
    void Hand(uint64_t request, const std::function<void()> &done);

    uint64_t m_Posted = 0, m_Handed = 0; // user-interface thread only

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::function<void(const std::atomic<bool> &)> m_Work; // the request waiting to start
    std::function<void()> m_Done;
    std::atomic<bool> m_Stop{false}; // set when the running request is superseded or the page goes
    uint64_t m_Waiting = 0;               // its number, 0 for none
    std::vector<std::shared_ptr<const void>> m_Trash;
    bool m_Quit = false;
    std::thread m_Thread;
};
