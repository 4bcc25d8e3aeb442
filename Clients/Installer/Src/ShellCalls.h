#pragma once

#include <string>

namespace velmora
{

// What the removal tells the shell, each call as thin as what it stands for.
// They go through this one class so that a test can see each call and when
// it comes; the program uses it as it is.
class ShellCalls
{
public:
    virtual ~ShellCalls() = default;
    // IStartMenuPinnedList::RemoveFromList on the link file at path, while it
    // is still there, as the shell asks of an uninstall: its pins taken off
    // (the Start menu's on Vista, the Start menu's and the taskbar's on 7,
    // the taskbar's from 8 on). False where the shell has no such list, or
    // refused; the shell's own pin files are its to delete.
    virtual bool Unpin(const std::wstring& link);
    // SHChangeNotify with SHCNE_DELETE for a file whose deletion has taken
    // effect, so that a folder shown on the screen drops it at once.
    virtual void Deleted(const std::wstring& path);
    // SHChangeNotify with SHCNE_ASSOCCHANGED once an association (the URI
    // scheme) has gone, so that the shell drops what it cached of it.
    virtual void AssociationsChanged();
};

} // namespace velmora
