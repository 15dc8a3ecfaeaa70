#pragma once
// A page's heavy work (a drawing converted, a big file loaded, text or a picture made into G-code)
// off the user-interface thread, on one thread of its own. The newest request wins: one not yet
// started is replaced by the next, and the result of one that ran meanwhile is dropped. The result
// comes back on this object's thread through its event loop; none comes once the object is gone.

#include <QObject>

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
    // Waits for the work in progress; its result and any request not yet started are dropped.
    ~MC_PageWorker() override;

    // work() runs on the worker and must not touch widgets; done(result) runs on this object's
    // thread, only when no newer request was posted meanwhile. False when the thread cannot be made.
    template <class Work, class Done>
    bool Post(Work work, Done done)
    {
        using Result = std::invoke_result_t<Work &>;
        auto result = std::make_shared<std::optional<Result>>();
        return Queue([work = std::move(work), result]() mutable { result->emplace(work()); },
                     [done = std::move(done), result]() mutable { done(std::move(**result)); });
    }

    // Frees what the page no longer needs (a replaced file's lines) on the worker, where its time
    // does not stall the window.
    void Dispose(std::shared_ptr<const void> object);

    // From a Post until the newest request's result has been handed over.
    bool Busy() const { return m_Posted != m_Handed; }

private:
    bool Queue(std::function<void()> work, std::function<void()> done);
    bool StartThread(); // under m_Mutex
    void Loop();
    void Hand(uint64_t request, const std::function<void()> &done);

    uint64_t m_Posted = 0, m_Handed = 0; // user-interface thread only

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::function<void()> m_Work, m_Done; // the request waiting to start
    uint64_t m_Waiting = 0;               // its number, 0 for none
    std::vector<std::shared_ptr<const void>> m_Trash;
    bool m_Quit = false;
    std::thread m_Thread;
};
