#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls a condition until it holds or the bound passes; tests fail clearly instead of hanging.
inline bool WaitFor(const std::function<bool()> &condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
