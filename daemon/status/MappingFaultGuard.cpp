#include "MappingFaultGuard.h"

#include <cerrno>
#include <csignal>

namespace
{

// Read in the signal handler: the model keeps its access free of the
// dynamic loader, whichever way the code is linked.
#if defined(__GNUC__)
[[gnu::tls_model("initial-exec")]]
#endif
thread_local GuardedMappingRun* currentRun = nullptr;

void onBusError(int, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    GuardedMappingRun* run = currentRun;
    const auto* address = static_cast<const unsigned char*>(info->si_addr);
    // A positive code is the kernel's own report of a fault; a SIGBUS that
    // someone sent carries an address of their choosing.
    if (run != nullptr && info->si_code > 0 && address >= run->begin && address < run->begin + run->size)
        siglongjmp(run->jump, 1);

    // Not ours: the default action, as if this handler did not exist. A
    // fault comes back at once when the instruction runs again; a sent
    // signal is raised again.
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGBUS, &defaultAction, nullptr);
    if (info->si_code <= 0)
        ::raise(SIGBUS);
    errno = savedErrno;
}

bool installBusErrorHandler()
{
    struct sigaction action{};
    action.sa_sigaction = onBusError;
    // SIGBUS stays unblocked while the handler runs, so jumping out of it
    // needs no saved signal mask (and no system call per guarded run).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

} // namespace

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
