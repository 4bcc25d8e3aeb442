#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace installer_testing
{

// One call of the removal's file system or registry, as the seam saw it.
struct CallRecord
{
    enum class Kind
    {
        Open,      // an open by a whole path
        Child,     // an open by a name, relative to a folder's handle
        Query,     // information asked through a handle
        Name,      // the name of what a handle is open on
        Set,       // information set through a handle
        RegOpen,   // a key opened relative to its parent
        RegEnum,   // a key's subkeys listed
        RegDelete, // a key deleted through its handle
    };
    Kind kind = Kind::Open;
    // The information class of a query or a set.
    FILE_INFO_BY_HANDLE_CLASS information = FileBasicInfo;
    // The entry's path as it was opened (a folder's path and the name for a
    // child), or the key's path from "HKCU".
    std::wstring path;

    bool Is(Kind other, FILE_INFO_BY_HANDLE_CLASS informationClass) const
    {
        return kind == other && information == informationClass;
    }
    // A disposition set: the entry's deletion, or its take-back.
    bool SetsDisposition() const;
    // The path as Win32 takes it, without the extended-length prefix.
    std::wstring PlainPath() const;
    // "child PATH", "set:4 PATH", "reg-delete HKCU\…": for messages and for
    // the log a removal in a process of its own writes.
    std::string Text() const;
    // The record a Text() line gives back; false when it is none.
    static bool FromText(const std::string& line, CallRecord& record);
};

// Calls one a line, as a removal in a process of its own hands them over.
std::string LogOf(const std::vector<CallRecord>& calls);
// The calls of such a log; a line that is no call ends them.
std::vector<CallRecord> CallsOfLog(const std::string& log);

} // namespace installer_testing
