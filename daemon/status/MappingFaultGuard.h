#pragma once

#include <setjmp.h>
#include <cstddef>

// Another process can cut the status file short at any moment; a load or a
// store into a mapped page that the file no longer reaches raises SIGBUS,
// which would end the process. Code run through `runGuardedOnMapping` comes
// back from such a fault instead: it stops where it faulted and the call
// returns false, meaning "the file is short".
//
// One process-wide SIGBUS handler, installed at the first guarded run,
// jumps back only for a fault inside the guarded range on a thread that is
// inside a guarded run; every other SIGBUS gets the default action.
//
// A jump skips destructors: the body must create no object with a
// non-trivial destructor. Keep it to plain loads and stores and plain calls
// (the lock calls); build anything with a destructor outside it.

// A fault on a thread that has SIGBUS blocked ends the process, handler or
// not, and a launcher can leave it blocked. Called on the thread that
// touches a mapping, or at the start of `main` so that every thread made
// after it inherits SIGBUS unblocked.
void unblockBusErrors();

struct GuardedMappingRun
{
    const unsigned char* begin;
    std::size_t size;
    GuardedMappingRun* outer;
    sigjmp_buf jump;
};

void enterGuardedMappingRun(GuardedMappingRun& run);
void leaveGuardedMappingRun(GuardedMappingRun& run);

// Not inlined, so no caller's variable lives in a register across the jump.
template <typename Body>
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
bool runGuardedOnMapping(const void* mapping, std::size_t size, Body&& body)
{
    GuardedMappingRun run{static_cast<const unsigned char*>(mapping), size, nullptr, {}};
    // No signal mask saved here: the handler brings back the faulting
    // code's own, so a run costs no system call.
    if (sigsetjmp(run.jump, 0) != 0)
    {
        leaveGuardedMappingRun(run);
        return false;
    }
    enterGuardedMappingRun(run);
    body();
    leaveGuardedMappingRun(run);
    return true;
}
