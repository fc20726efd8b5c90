#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace beatwire::testing
{

// Checks `condition` every `period` until it holds; false once `timeout` has
// passed without it. For waits on other processes, outside a message loop.
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds period = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

} // namespace beatwire::testing
