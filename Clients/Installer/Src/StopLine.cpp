#include "Src/StopLine.h"

#include "Exceptions/Src/Exceptions.h"
#include "Utils/Src/TextConversion.h"

namespace velmora
{

DWORD LastError()
{
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

void WriteStopLine(const char* operation, const char* file, int line, const std::string& what,
                   const std::wstring& entry, DWORD error, const char* advice)
{
    std::string text = what;
    if (error != ERROR_SUCCESS)
    {
        std::string entryUtf8;
        WideToUtf8(entry, entryUtf8, kStrictConversion);
        text += "; " + entryUtf8 + ": error " + std::to_string(error);
    }
    text += "; " + std::string(advice);
    WriteCrashLogLine(GetCurrentThreadId(), operation, file, line, text, "NOTICE");
}

} // namespace velmora
