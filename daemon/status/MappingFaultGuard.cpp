#include "MappingFaultGuard.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>
#if defined(__linux__)
#include <ucontext.h>
#endif

namespace
{

// Read in the signal handler: the model keeps its access free of the
// dynamic loader, whichever way the code is linked.
#if defined(__GNUC__)
[[gnu::tls_model("initial-exec")]]
#endif
thread_local GuardedMappingRun* currentRun = nullptr;

// The kernel's own reports of a faulting access. A sent SIGBUS carries a
// code of the sender's (SI_USER is 0 on Linux but positive on macOS) and an
// address of their choosing.
bool isAccessFault(int code)
{
    return code == BUS_ADRALN || code == BUS_ADRERR || code == BUS_OBJERR;
}

void onBusError(int, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    GuardedMappingRun* run = currentRun;
    const auto* address = static_cast<const unsigned char*>(info->si_addr);
    const bool accessFault = isAccessFault(info->si_code);
    if (run != nullptr && accessFault && address >= run->begin && address < run->begin + run->size)
    {
        // The signal mask of the faulting code comes back with the jump, as
        // returning from the handler would bring it back (a sanitizer's
        // handler around this one may block every signal).
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
        siglongjmp(run->jump, 1);
    }

    // Not ours: the default action, as if this handler did not exist. An
    // access fault comes back at once when the instruction runs again;
    // anything else is raised again.
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGBUS, &defaultAction, nullptr);
    if (!accessFault)
        ::raise(SIGBUS);
    errno = savedErrno;
}

bool installBusErrorHandler()
{
    struct sigaction action{};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

} // namespace

void unblockBusErrors()
{
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);
}

void enterGuardedMappingRun(GuardedMappingRun& run)
{
    static const bool installed = installBusErrorHandler();
    (void) installed;
    run.outer = currentRun;
    currentRun = &run;
}

void leaveGuardedMappingRun(GuardedMappingRun& run)
{
    currentRun = run.outer;
}
