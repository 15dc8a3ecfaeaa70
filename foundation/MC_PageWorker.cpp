#include "MC_PageWorker.h"

#include <QMetaObject>

#include <system_error>

MC_PageWorker::MC_PageWorker(QObject *parent) : QObject(parent) {}

MC_PageWorker::~MC_PageWorker()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Quit = true;
        m_Stop.store(true);
        m_Work = nullptr;
        m_Done = nullptr;
        m_Waiting = 0;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

bool MC_PageWorker::Queue(std::function<void(const std::atomic<bool> &)> work, std::function<void()> done)
{
    std::unique_lock lock(m_Mutex);
    if (!StartThread())
        return false;
    const uint64_t request = ++m_Posted;
    m_Work = std::move(work);
    m_Done = std::move(done);
    m_Waiting = request;
    m_Stop.store(true); // the running request, if any, is stale now
    lock.unlock();
    m_Wake.notify_all();
    return true;
}

bool MC_PageWorker::StartThread()
{
    if (m_Thread.joinable())
        return true;
    try {
        m_Thread = std::thread([this] { Loop(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void MC_PageWorker::Dispose(std::shared_ptr<const void> object)
{
    if (!object)
        return;
    std::unique_lock lock(m_Mutex);
    if (!StartThread())
        return; // freed here after all
    m_Trash.push_back(std::move(object));
    lock.unlock();
    m_Wake.notify_all();
}

void MC_PageWorker::Loop()
{
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_Quit || m_Waiting != 0 || !m_Trash.empty(); });
        if (m_Quit)
            return;
        if (!m_Trash.empty()) {
            std::vector<std::shared_ptr<const void>> trash;
            trash.swap(m_Trash);
            lock.unlock();
            trash.clear();
            lock.lock();
            continue;
        }
        const uint64_t request = m_Waiting;
        std::function<void(const std::atomic<bool> &)> work = std::move(m_Work);
        std::function<void()> done = std::move(m_Done);
        m_Work = nullptr;
        m_Done = nullptr;
        m_Waiting = 0;
        m_Stop.store(false); // under the lock: a newer request sets it again only after this
        lock.unlock();
        work(m_Stop);
        work = nullptr; // what the work holds is freed here, not on the user-interface thread
        lock.lock();
        if (m_Waiting != 0 || m_Quit) {
            // A newer request waits, or the page goes: this result is stale, and is freed here too.
            lock.unlock();
            done = nullptr;
            lock.lock();
            continue;
        }
        lock.unlock();
        // Posted to this object: the call is dropped with it when the page goes first.
        QMetaObject::invokeMethod(
            this, [this, request, done = std::move(done)] { Hand(request, done); }, Qt::QueuedConnection);
        lock.lock();
    }
}

void MC_PageWorker::Hand(uint64_t request, const std::function<void()> &done)
{
    if (request != m_Posted)
        return; // a newer request follows; this result is stale
    m_Handed = request;
    done();
}
