// Writes crash-log lines all at once with other writers, as the programs of a
// busy machine do: signals READY, waits for START, then logs COUNT runtime
// errors whose text is "writer ID line N " followed by LENGTH letters x.
//   crash_log_writer READY START ID COUNT LENGTH
#include "Exceptions/Src/Exceptions.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        return 2;
    }
    HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[1]);
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (ready == nullptr || start == nullptr)
    {
        return 3;
    }
    const std::string id = argv[3];
    const int count = std::atoi(argv[4]);
    const std::string padding(static_cast<size_t>(std::atoi(argv[5])), 'x');
    ReleaseSemaphore(ready, 1, nullptr);
    if (WaitForSingleObject(start, 30000) != WAIT_OBJECT_0)
    {
        return 4;
    }
    for (int line = 0; line < count; ++line)
    {
        try
        {
            throw std::runtime_error("writer " + id + " line " + std::to_string(line) + " " +
                                     padding);
        }
        catch (...)
        {
            velmora::LogCaughtException("CrashLogWriter", __FILE__, __LINE__);
        }
    }
    CloseHandle(ready);
    CloseHandle(start);
    return 0;
}
