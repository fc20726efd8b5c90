#pragma once

#include <functional>

// Opening the app while it already runs brings the running one forward
// instead of starting a second: the first instance listens on a local socket
// named for the user, and a later one only knocks on it and leaves.
// Message thread only.
class ReopenChannel
{
public:
    // Starts listening; `onReopen` runs on the message thread at every knock
    // from a process of the same user.
    explicit ReopenChannel(std::function<void()> onReopen);
    ~ReopenChannel();
    ReopenChannel(const ReopenChannel&) = delete;
    ReopenChannel& operator=(const ReopenChannel&) = delete;

    // Knocks on a running instance's channel; true when one answered.
    static bool knockOnRunningInstance();

private:
    void acceptKnock();

    std::function<void()> reopen;
    int listener = -1;
};
