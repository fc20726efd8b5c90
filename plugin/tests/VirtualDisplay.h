#pragma once

#include <sys/types.h>

namespace beatwire::testing
{

// An Xvfb server of the test's own, inside its private /tmp, for tests that
// put the editor on a desktop. Sets DISPLAY; construct it before JUCE starts.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    pid_t server = -1;
};

} // namespace beatwire::testing
