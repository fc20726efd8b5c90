#include "ConsoleOutput.h"

std::mutex& consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}
