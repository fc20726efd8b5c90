#include "AllocationCounter.h"

#include <cstddef>

extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace
{

// Constant-initialised thread locals of the executable: reading them never
// allocates, so the allocator itself may.
thread_local bool counting = false;
thread_local std::int64_t allocations = 0;

void note()
{
    if (counting)
        ++allocations;
}

} // namespace

extern "C"
{

void* malloc(std::size_t size)
{
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    note();
    return __libc_realloc(pointer, size);
}

} // extern "C"

namespace beatwire::testing
{

CountAllocations::CountAllocations() : start(allocations)
{
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = false;
}

std::int64_t CountAllocations::count() const
{
    return allocations - start;
}

} // namespace beatwire::testing
