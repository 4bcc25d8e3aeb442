#pragma once

#include "Src/RemovalFailure.h"

#include <windows.h>

#include <string>

namespace velmora
{

constexpr char kRunAgainAdvice[] =
    "the uninstall entry and uninstall.exe stay: run the uninstall again";

// Where a phase stopped, for the one line it leaves: the step, the failing
// record's own message, the entry and the system's error code it saw, and
// what the user can do.
struct RunStop
{
    const char* step = "";
    std::string message;
    RemovalFailure failure;
    const char* advice = kRunAgainAdvice;

    // Always false, for the step's return.
    bool At(const char* stoppedStep, const std::string& stoppedMessage, const RemovalFailure& seen)
    {
        step = stoppedStep;
        message = stoppedMessage;
        failure = seen;
        return false;
    }
};

// The one line a stopped phase leaves in the crash log, in its usual format:
// "<phase> <step>: <message>", the entry and the system's error code where
// one was seen, and what the user can do; named, as a catch-all site is, by
// the source file and line that wrote it (VELMORA_WRITE_STOP_LINE).
void WriteStopLine(const char* operation, const char* file, int line, const char* phase,
                   const RunStop& stop);

} // namespace velmora

#define VELMORA_WRITE_STOP_LINE(operation, phase, stop)                                            \
    ::velmora::WriteStopLine(operation, __FILE__, __LINE__, phase, stop)
