#pragma once

#include <cstdint>

namespace beatwire::testing
{

// Counts the heap allocations (malloc, calloc, realloc, and so operator new)
// that the calling thread makes while a scope is open. Linking
// AllocationCounter.cpp into an executable puts it in front of the C
// library's allocator for the whole process.
class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();

    std::int64_t count() const;

    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

private:
    std::int64_t start;
};

} // namespace beatwire::testing
