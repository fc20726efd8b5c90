#pragma once

#include <csignal>

#include <pthread.h>

namespace beatwire::testing
{

// While one lives, this thread holds SIGBUS blocked, as a launcher may leave
// it: a child forked and exec'd meanwhile starts with it blocked too.
class BusErrorsBlocked
{
public:
    BusErrorsBlocked()
    {
        sigset_t busError;
        sigemptyset(&busError);
        sigaddset(&busError, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &busError, &before);
    }
    ~BusErrorsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    BusErrorsBlocked(const BusErrorsBlocked&) = delete;
    BusErrorsBlocked& operator=(const BusErrorsBlocked&) = delete;

private:
    sigset_t before{};
};

} // namespace beatwire::testing
