/*
 * Tests SendQuitToClients through EnumWindows against real child processes that run the test
 * client program. Each test places that program under a temporary folder with a chosen folder and
 * file name and starts it with a window title. It then calls RequestQuit with a base name and
 * reads the child's exit code. The tests take 101 and 102 to mean one and two quit messages
 * arrived, and STILL_ACTIVE after the short wait to mean none did.
 */
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::ChildProcess;
using testing_support::PlaceProgram;
using testing_support::ScopedTempDirectory;

namespace
{

// Bound on waiting for a child that should quit.
constexpr DWORD kQuitWaitMs = 10000;
// Long enough for a posted WM_QUIT to have ended a client that got one.
constexpr DWORD kNoQuitWaitMs = 1500;

// The stand-in client as installed: HalcyneClient.exe in a HalcyneClient folder.
std::wstring InstalledClient(const ScopedTempDirectory& temp)
{
    // The program's full path, folders included, is what the path rule examines.
    return PlaceProgram(L"test_client.exe", temp.Path() + L"\\HalcyneClient", L"HalcyneClient.exe");
}

// EnumWindows calls SendQuitToClients for each top-level window with the base name as its LPARAM;
// the string must stay valid for the whole call.
BOOL RequestQuit(const char* baseExeName)
{
    return EnumWindows(SendQuitToClients, reinterpret_cast<LPARAM>(baseExeName));
}

TEST(QuitRequest, AClientInItsInstallFolderQuitsWithItsOwnExitCode)
{
    ScopedTempDirectory temp(L"quit");
    ChildProcess client(InstalledClient(temp), L"", true);
    ASSERT_TRUE(client.Started());
    EXPECT_TRUE(RequestQuit("HalcyneClient")) << "the callback continues after every window";
    EXPECT_EQ(101u, client.WaitForExit(kQuitWaitMs));
}

TEST(QuitRequest, AnyProductWordInTheTitleInAnyLetterCaseQualifies)
{
    struct Row
    {
        const wchar_t* title;
        DWORD exitCode;
    };
    // Each title holding a product word, in any letter case, gets one message; "Untitled" holds
    // none and keeps its client running.
    const Row rows[] = {
        {L"halcyne", 101},
        {L"My HaLcYnE Window", 101},
        {L"client", 101},
        {L"Game Client Settings", 101},
        {L"velmora", 101},
        {L"VeLmOrA Launcher", 101},
        {L"Untitled", static_cast<DWORD>(STILL_ACTIVE)},
    };
    ScopedTempDirectory temp(L"quit");
    // All clients run at once, so one RequestQuit must judge each window by itself.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const Row& row : rows)
    {
        clients.push_back(std::make_unique<ChildProcess>(
            InstalledClient(temp), L"--title \"" + std::wstring(row.title) + L"\"", true));
    }
    RequestQuit("HalcyneClient");
    for (size_t i = 0; i < clients.size(); ++i)
    {
        SCOPED_TRACE(testing_support::Narrow(rows[i].title));
        EXPECT_EQ(rows[i].exitCode,
                  clients[i]->WaitForExit(rows[i].exitCode == 101 ? kQuitWaitMs : kNoQuitWaitMs));
    }
}

TEST(QuitRequest, ThePathRuleLooksAtTheFoldersToo)
{
    ScopedTempDirectory temp(L"quit");
    // Its folder, not its file name, holds the base name: it is the client's.
    ChildProcess helper(
        PlaceProgram(L"test_client.exe", temp.Path() + L"\\HalcyneClient_V2", L"Other.exe"),
        L"--title \"Halcyne Helper\"", true);
    RequestQuit("HalcyneClient");
    EXPECT_EQ(101u, helper.WaitForExit(kQuitWaitMs));
}

TEST(QuitRequest, WindowsThatFailTheTitleOrThePathTestReceiveNothing)
{
    struct Row
    {
        const char* name;
        const wchar_t* folder;
        const wchar_t* program;
        const wchar_t* arguments;
    };
    const Row rows[] = {
        {"title says client, other program", L"Other", L"Notes.exe",
         L"--title \"my client notes\""},
        {"client without a product word", L"HalcyneClient", L"HalcyneClient.exe",
         L"--title Untitled"},
        {"name in other letter case", L"halcyneclient", L"halcyneclient.exe", L""},
    };
    ScopedTempDirectory temp(L"quit");
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const Row& row : rows)
    {
        clients.push_back(std::make_unique<ChildProcess>(
            PlaceProgram(L"test_client.exe", temp.Path() + L"\\" + row.folder, row.program),
            row.arguments, true));
        ASSERT_TRUE(clients.back()->Started()) << row.name;
    }
    RequestQuit("HalcyneClient");
    for (size_t i = 0; i < clients.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), clients[i]->WaitForExit(kNoQuitWaitMs));
    }
}

TEST(QuitRequest, EachPassingWindowOfAThreadSendsOneMessage)
{
    ScopedTempDirectory temp(L"quit");
    ChildProcess client(InstalledClient(temp), L"--windows 2 --title \"Velmora Halcyne\"", true);
    ASSERT_TRUE(client.Started());
    RequestQuit("HalcyneClient");
    // Two qualifying windows on the client's thread give two messages, hence 102.
    EXPECT_EQ(102u, client.WaitForExit(kQuitWaitMs));
}

TEST(QuitRequest, AnEmptyBaseNameQuitsNothing)
{
    ScopedTempDirectory temp(L"quit");
    ChildProcess client(InstalledClient(temp), L"", true);
    ASSERT_TRUE(client.Started());
    RequestQuit("");
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), client.WaitForExit(kNoQuitWaitMs));
}

} // namespace
