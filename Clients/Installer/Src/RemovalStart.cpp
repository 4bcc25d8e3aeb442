#include "Src/RemovalStart.h"

#include <windows.h>

#include <string>

namespace velmora
{

namespace
{

// Names in this session's namespace: the removals and copy phases looked at
// are this user's, and no other account's program can make or hold them.
std::wstring SignName(std::uint32_t processId)
{
    return L"Local\\Velmora HalcyneClient removal started " + std::to_wstring(processId);
}

constexpr wchar_t kTurnName[] = L"Local\\Velmora HalcyneClient copy phase";

} // namespace

RemovalStartedSign::RemovalStartedSign()
    : sign(CreateEventW(nullptr, TRUE, FALSE, SignName(GetCurrentProcessId()).c_str()))
{
}

bool RemovalHasStarted(std::uint32_t processId)
{
    UniqueHandle sign(OpenEventW(SYNCHRONIZE, FALSE, SignName(processId).c_str()));
    return sign.Valid();
}

CopyPhaseTurn::CopyPhaseTurn(std::uint32_t waitMs) : turn(CreateMutexW(nullptr, FALSE, kTurnName))
{
    if (!turn.Valid())
    {
        return;
    }
    const DWORD waited = WaitForSingleObject(turn.Get(), waitMs);
    held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

CopyPhaseTurn::~CopyPhaseTurn()
{
    if (held)
    {
        ReleaseMutex(turn.Get());
    }
}

} // namespace velmora
