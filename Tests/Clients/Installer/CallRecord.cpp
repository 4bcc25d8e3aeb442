/*
 * Turns call records into one line of text each and back. The table below gives every known kind
 * its name and says whether the information class follows that name after a colon. Text writes
 * "name[:class] path". FromText splits a line at its first blank and accepts only a name and colon
 * that agree with the table. LogOf and CallsOfLog join records into lines and split them again.
 */
#include "CallRecord.h"

#include "Src/FileInformation.h"
#include "Support/TestSupport.h"
#include "Utils/Src/PathNames.h"

#include <cstdlib>
#include <iterator>

namespace installer_testing
{

namespace
{

// One row of the table that both Text and FromText read.
struct KindName
{
    CallRecord::Kind kind;
    const char* name;
    bool withInformation;
};

// A kind with no row here prints as "? PATH", and FromText refuses that line.
constexpr KindName kKindNames[] = {
    {CallRecord::Kind::Open, "open", false},
    {CallRecord::Kind::Child, "child", false},
    {CallRecord::Kind::Query, "query", true},
    {CallRecord::Kind::Name, "name", false},
    {CallRecord::Kind::Set, "set", true},
    {CallRecord::Kind::RegOpen, "reg-open", false},
    {CallRecord::Kind::RegEnum, "reg-enum", false},
    {CallRecord::Kind::RegDelete, "reg-delete", false},
};

} // namespace

bool CallRecord::SetsDisposition() const
{
    // Both disposition classes count, so a set through either one is a deletion or its take-back.
    return kind == Kind::Set &&
           (information == FileDispositionInfo || information == velmora::kFileDispositionInfoEx);
}

std::wstring CallRecord::PlainPath() const
{
    return velmora::PlainForm(path);
}

std::string CallRecord::Text() const
{
    for (const KindName& name : kKindNames)
    {
        if (name.kind == kind)
        {
            // The class is written as its number, so a set of FileDispositionInfo gives "set:4
            // PATH".
            const std::string head =
                name.withInformation
                    ? std::string(name.name) + ":" + std::to_string(static_cast<int>(information))
                    : std::string(name.name);
            return head + " " + testing_support::Narrow(path);
        }
    }
    // No row is named "?", so this line never parses back.
    return "? " + testing_support::Narrow(path);
}

bool CallRecord::FromText(const std::string& line, CallRecord& record)
{
    // Only the first blank splits the line, so a path that holds blanks comes back whole.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
    {
        return false;
    }
    const std::string head = line.substr(0, blank);
    // With no colon, npos makes the next substr take the whole head as the kind's name.
    const size_t colon = head.find(':');
    const std::string kindName = head.substr(0, colon);
    for (const KindName& name : kKindNames)
    {
        // The colon must be there exactly when the row writes a class, so "query PATH" and "open:3
        // PATH" are both refused.
        if (kindName == name.name && name.withInformation == (colon != std::string::npos))
        {
            record.kind = name.kind;
            record.information =
                name.withInformation
                    ? static_cast<FILE_INFO_BY_HANDLE_CLASS>(std::atoi(head.c_str() + colon + 1))
                    : FileBasicInfo;
            record.path = testing_support::Widen(line.substr(blank + 1));
            return true;
        }
    }
    return false;
}

std::string LogOf(const std::vector<CallRecord>& calls)
{
    std::string log;
    for (const CallRecord& call : calls)
    {
        log += call.Text() + "\n";
    }
    return log;
}

std::vector<CallRecord> CallsOfLog(const std::string& log)
{
    std::vector<CallRecord> calls;
    for (size_t start = 0; start < log.size();)
    {
        const size_t end = log.find('\n', start);
        CallRecord call;
        // A last line with no newline is dropped, and so is everything after the first line that
        // does not parse. LogOf ends every line with a newline, so its output comes back whole.
        if (end == std::string::npos || !CallRecord::FromText(log.substr(start, end - start), call))
        {
            break;
        }
        calls.push_back(call);
        start = end + 1;
    }
    return calls;
}

} // namespace installer_testing
