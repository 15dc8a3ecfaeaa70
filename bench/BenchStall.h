#pragma once
// The longest stall of the user-interface thread during one action: the widest gap between the
// ticks of a 1 ms timer while the action runs and its outcome is awaited.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

struct StallFigures {
    double longestStallMs = 0;
    double doneMs = 0;
};

// Runs the action, then the event loop until finished() or limitMs.
inline StallFigures MeasureStall(const std::function<void()> &action, const std::function<bool()> &finished,
                                 qint64 limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), widest = 0;
    QTimer tick;
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        widest = std::max(widest, now - last);
        last = now;
    });
    tick.start();
    // A few ticks first, so the first gap is not the timer's start.
    while (clock.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widest = 0;
    last = clock.nsecsElapsed();
    const qint64 begin = last;
    action();
    while (!finished() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    StallFigures f;
    f.doneMs = double(clock.nsecsElapsed() - begin) / 1e6;
    // The gap up to now counts too: the outcome may have been the last thing that ran.
    widest = std::max(widest, clock.nsecsElapsed() - last);
    f.longestStallMs = double(widest) / 1e6;
    return f;
}
