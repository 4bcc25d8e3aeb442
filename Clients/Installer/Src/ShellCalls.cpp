/*
 * Makes the shell calls of the removal: it takes the pins off a link through the Start menu pin
 * list, and it tells the shell of a deleted file or of changed associations.
 */
#include "Src/ShellCalls.h"

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

namespace velmora
{

bool ShellCalls::Unpin(const std::wstring& link)
{
    const ScopedComInitialization com;
    UniqueComPointer<IStartMenuPinnedList> pinned;
    UniqueComPointer<IShellItem> item;
    // The list first: where the shell has none, nothing is parsed.
    return SUCCEEDED(CoCreateInstance(CLSID_StartMenuPin, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IStartMenuPinnedList, pinned.Receive())) &&
           SUCCEEDED(SHCreateItemFromParsingName(link.c_str(), nullptr, IID_IShellItem,
                                                 item.Receive())) &&
           SUCCEEDED(pinned->RemoveFromList(item.Get()));
}

void ShellCalls::Deleted(const std::wstring& path)
{
    SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
}

void ShellCalls::AssociationsChanged()
{
    // This event names no item, so both item arguments stay null and the flag only says how to
    // read them.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace velmora
