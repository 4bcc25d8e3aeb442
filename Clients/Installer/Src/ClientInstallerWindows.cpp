#include "Src/ClientInstallerWindows.h"

#include "Exceptions/Src/Exceptions.h"
#include "Src/DetachedStart.h"
#include "Src/InstallFolderRemoval.h"
#include "Src/InstallProcesses.h"
#include "Src/ProcessControl.h"
#include "Src/RecordsRemoval.h"
#include "Src/RemovalRun.h"
#include "Src/ShortcutFiles.h"
#include "Src/StopLine.h"
#include "Src/SystemErrors.h"
#include "Src/UninstallLock.h"
#include "Src/UninstallerCopy.h"
#include "Src/VersionStamp.h"
#include "Src/WaitingCaller.h"
#include "Utils/Src/PathNames.h"
#include "Utils/Src/ScopedHandles.h"
#include "Utils/Src/TextConversion.h"

#include <Poco/UnicodeConverter.h>

#include <psapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <string>
#include <vector>

#ifndef HALCYNE_PRODUCT_PAGE_HOST
#error "HALCYNE_PRODUCT_PAGE_HOST must name the host of the product page"
#endif

namespace velmora
{

namespace
{

constexpr char kCompanyFolder[] = "Velmora";
constexpr char kLocalInstallRoot[] = ".\\.temp";
constexpr char kPreviousInstallFolder[] = "HalcyneClient_V2";

constexpr wchar_t kUninstallParentKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kUninstallEntryPrefix[] = L"Velmora ";
constexpr char kProductPage[] =
    "http://" HALCYNE_PRODUCT_PAGE_HOST "/products/halcyne/?loc=learnmore";
constexpr DWORD kVersionMajor = 5;
constexpr DWORD kVersionMinor = 4;
constexpr DWORD kEstimatedSizeKb = 56000;

constexpr wchar_t kClassesKey[] = L"Software\\Classes";
constexpr wchar_t kUriScheme[] = L"halcynelaunch";
constexpr wchar_t kUriIconKey[] = L"DefaultIcon";
constexpr wchar_t kUriCommandKey[] = L"shell\\open\\command";

constexpr char kShortcutDescription[] = "Client";

constexpr const wchar_t* kIncompatibleKeys[] = {
    L"SOFTWARE\\Velmora Technologies, Inc\\Halcyne",
    L"Software\\Wow6432Node\\Velmora Technologies, Inc\\Halcyne",
};
constexpr DWORD kRegistryReadBufferSize = 4096;

constexpr char kUninstallerCopyFile[] = "\\vel_cli_uninstall.exe";

constexpr char kUninstallEntryMessage[] = "Could not delete previous uninstall entry";
constexpr char kUriSchemeMessage[] = "Could not delete previous URI scheme";
constexpr char kInstallFolderMessage[] = "Could not remove previous install directory";
constexpr char kCopyFailedMessage[] = "Could not copy uninstaller";
constexpr char kLaunchFailedMessage[] = "Could not put launch uninstall process";
constexpr char kAnotherRunsMessage[] = "Another uninstall of the client is running";
constexpr char kRemovalEndedMessage[] = "The uninstall removal ended before the uninstall did";
constexpr DWORD kClientPollIntervalMs = 500;
constexpr int kClientPollCount = 10;

constexpr size_t kWindowTextBufferSize = 1024;
constexpr const char* kClientTitleWords[] = {"HALCYNE", "CLIENT", "VELMORA"};

constexpr REGSAM kParentKeyAccess = KEY_READ | KEY_WRITE;

LSTATUS CreateSubKey(HKEY parent, const std::wstring& name, UniqueRegistryKey& key)
{
    return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
}

// Reads one REG_SZ value into text as UTF-8; false when it is missing, of
// another type, does not fit the read buffer or is not valid UTF-16.
bool ReadStringValue(HKEY key, const wchar_t* name, std::string& text)
{
    std::vector<wchar_t> buffer(kRegistryReadBufferSize, L'\0');
    DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    return WideToUtf8(buffer.data(), text, kStrictConversion);
}

// The uninstall.exe of the base folder, in UTF-8 as the folder is.
std::string UninstallerIn(const std::string& baseDir)
{
    std::string name;
    WideToUtf8(kUninstallerName, name, kStrictConversion);
    return baseDir + "\\" + name;
}

std::string DottedAddress(std::uint32_t address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

} // namespace

ClientInstaller::ClientInstaller()
try : ClientInstallerBase(), fileSystem(ownFileSystem), registry(ownRegistry), shell(ownShell)
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::ClientInstaller")

ClientInstaller::ClientInstaller(FileSystemCalls& fileSystem, RemovalSettings removalSettings)
try : ClientInstallerBase(), fileSystem(fileSystem), registry(ownRegistry), shell(ownShell),
    removalSettings(removalSettings)
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::ClientInstaller")

ClientInstaller::ClientInstaller(FileSystemCalls& fileSystem, RegistryCalls& registry,
                                 RemovalSettings removalSettings)
try : ClientInstallerBase(), fileSystem(fileSystem), registry(registry), shell(ownShell),
    removalSettings(removalSettings)
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::ClientInstaller")

ClientInstaller::ClientInstaller(FileSystemCalls& fileSystem, RegistryCalls& registry,
                                 ShellCalls& shell, RemovalSettings removalSettings)
try : ClientInstallerBase(), fileSystem(fileSystem), registry(registry), shell(shell),
    removalSettings(removalSettings)
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::ClientInstaller")

// ---------------------------------------------------------------------------
// Install locations

ResultCode ClientInstaller::OSGetRootInstallDir(std::string& folder)
{
    try
    {
        folder.clear();
        if (localInstall)
        {
            folder = kLocalInstallRoot;
            return kResultSuccess;
        }
        wchar_t localAppData[MAX_PATH] = {};
        if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                             localAppData) != S_OK)
        {
            SetErrorString("Could not get root directory");
            return kResultFailure;
        }
        Poco::UnicodeConverter::toUTF8(std::wstring(localAppData), folder);
        folder += "\\";
        folder += kCompanyFolder;
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetRootInstallDir")
}

ResultCode ClientInstaller::OSGetBaseInstallDir(std::string& folder)
{
    try
    {
        folder.clear();
        if (OSGetRootInstallDir(folder) != kResultSuccess)
        {
            SetErrorString("Could not get base directory");
            return kResultFailure;
        }
        std::string name;
        GetBaseExeName(name);
        folder += "\\" + name;
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetBaseInstallDir")
}

ResultCode ClientInstaller::OSGetPreviousInstallDirs(std::vector<std::string>& folders)
{
    try
    {
        // Removal order: the current folder first, then the earlier one.
        folders.clear();
        std::string base;
        if (OSGetBaseInstallDir(base) == kResultSuccess)
        {
            folders.push_back(base);
        }
        std::string root;
        if (OSGetRootInstallDir(root) == kResultSuccess)
        {
            folders.push_back(root + "\\" + kPreviousInstallFolder);
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetPreviousInstallDirs")
}

ResultCode ClientInstaller::OSGetBaseTempDir(std::string& folder)
{
    try
    {
        folder.clear();
        // Wide: the ANSI form mangles a user name outside the code page, and
        // POCO reads paths as UTF-8. A folder name that is not valid UTF-16
        // fails whole: a shortened path would name another folder.
        const std::wstring temp = TemporaryFolder();
        if (temp.empty() || !WideToUtf8(temp, folder, kStrictConversion))
        {
            folder.clear();
            SetErrorString("Could not get temp directory");
            return kResultFailure;
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetBaseTempDir")
}

// ---------------------------------------------------------------------------
// Self-copy and removal

namespace
{

constexpr char kRemovalName[] = "velmora::ClientInstaller::OSDeletePrevInstall";
constexpr char kNothingChanged[] = "nothing was changed";

// Whether the uninstall entry is still there, as far as can be told: an
// entry that cannot be read is taken to stand.
bool UninstallEntryStands(const std::string& baseExeName)
{
    UniqueRegistryKey entry;
    const std::wstring path = std::wstring(kUninstallParentKey) + L"\\" + kUninstallEntryPrefix +
                              Utf8ToWideUnchecked(baseExeName);
    const LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, entry.Receive());
    return status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND;
}

// The uninstall lock on the install root: taken over from the registered
// command's process that started this one, taken afresh otherwise.
UninstallLock TakeLockOf(ClientInstaller& installer, const WaitingCaller& caller)
{
    std::string root;
    std::wstring wideRoot;
    if (installer.OSGetRootInstallDir(root) != kResultSuccess ||
        !Utf8ToWide(root, wideRoot, kStrictConversion))
    {
        return UninstallLock();
    }
    return caller.Present() ? TakeOverUninstallLock(caller.Process(), caller.CallerLock(), wideRoot)
                            : TakeUninstallLock(wideRoot);
}

} // namespace

ResultCode ClientInstaller::CopyUninstallerAndExecute()
{
    try
    {
        commandExitCode = exit_code::kNoCopy;
        // Every way this phase stops leaves its line: the registered command
        // would otherwise do nothing, run after run, with nothing to go on.
        RunStop stop;
        stop.advice = "nothing was removed: run the uninstall again";
        const auto stopped = [this, &stop](const std::string& message, const RemovalFailure& seen)
        {
            SetErrorString(message);
            stop.At("", message, seen);
            VELMORA_WRITE_STOP_LINE(kCopyPhaseOperation, "Uninstall copy phase stopped", stop);
            return kResultFailure;
        };
        std::string baseDir;
        if (OSGetBaseInstallDir(baseDir) != kResultSuccess)
        {
            return stopped(GetErrorString(), {});
        }
        std::string tempDir;
        if (OSGetBaseTempDir(tempDir) != kResultSuccess)
        {
            return stopped(GetErrorString(), {});
        }
        // One removal of this install at a time, from before anything is
        // written to the removal's own end: held here until this process
        // ends, and taken over by the removal as it starts.
        const UninstallLock lock = TakeLockOf(*this, WaitingCaller());
        if (lock.state == UninstallLock::State::HeldByAnother)
        {
            commandExitCode = exit_code::kAnotherRuns;
            stop.advice = kNothingChanged;
            return stopped(kAnotherRunsMessage, {});
        }
        // The installed copy, whichever program file is running now, and
        // the copy in the temporary folder, which keeps its backslash
        // (Windows accepts the double one). A path that does not convert
        // whole would name another file.
        std::wstring installed;
        std::wstring copy;
        std::wstring temp;
        if (!Utf8ToWide(UninstallerIn(baseDir), installed, kStrictConversion) ||
            !Utf8ToWide(tempDir, temp, kStrictConversion) ||
            !Utf8ToWide(tempDir + kUninstallerCopyFile, copy, kStrictConversion))
        {
            return stopped(kCopyFailedMessage, {Utf8ToWideUnchecked(UninstallerIn(baseDir)),
                                                ERROR_NO_UNICODE_TRANSLATION});
        }
        // The copy as its own handle found it once written, held at its name
        // until the removal is created from it.
        std::wstring started;
        UniqueHandle held;
        DWORD error = ERROR_SUCCESS;
        std::wstring failedAt;
        try
        {
            error = CopyUninstaller(installed, copy, started, held, failedAt);
        }
        // What escaped has its crash line just above this one.
        VELMORA_CATCH_LOG_AND("velmora::ClientInstaller::CopyUninstallerAndExecute",
                              error = kExceptionEscaped)
        if (error != ERROR_SUCCESS)
        {
            return stopped(kCopyFailedMessage, {failedAt.empty() ? installed : failedAt, error});
        }
        // Without arguments the copy takes the removal phase. Until it runs,
        // this process ending ends it too, so no removal is left that never
        // runs; it inherits a handle on this process and nothing else.
        DetachedStart start;
        try
        {
            const CallerHandover handover(lock.handle.Get());
            const bool launched = handover.Ready() &&
                                  start.Create(started, temp, {handover.Inherited()}) &&
                                  start.Resume() && start.Release();
            error = launched ? ERROR_SUCCESS : LastError();
        }
        VELMORA_CATCH_LOG_AND("velmora::ClientInstaller::CopyUninstallerAndExecute",
                              error = kExceptionEscaped)
        if (error != ERROR_SUCCESS)
        {
            return stopped(kLaunchFailedMessage, {started, error});
        }
        held.Reset();
        // The removal ends this process with the uninstall's exit code once
        // the uninstall has reached its end. Back here, it ended first (it
        // was ended, or failed on its way): the entry tells how far it got.
        DWORD removalExitCode = 0;
        start.WaitForEnd(removalExitCode);
        std::string name;
        GetBaseExeName(name);
        if (!UninstallEntryStands(name))
        {
            commandExitCode = exit_code::kFinished;
            return kResultSuccess;
        }
        commandExitCode = exit_code::kStopped;
        stop.advice = kRunAgainAdvice;
        return stopped(kRemovalEndedMessage, {started, removalExitCode});
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CopyUninstallerAndExecute")
}

namespace
{

constexpr size_t kInstallFolderCount = 2;

// A step that stops the run with its own message, which the installer's
// error string says too.
bool StoppedAt(ClientInstaller& installer, RunStop& stop, const char* step,
               const std::string& message, const RemovalFailure& seen)
{
    installer.SetErrorString(message);
    return stop.At(step, message, seen);
}

// Name the install folders, each converted here once for the whole run: a
// list short of a folder (the root could not be had) would take a folder
// that may well be there for gone, and a name that does not convert whole
// would name another folder.
bool NameInstallFolders(ClientInstaller& installer, std::vector<std::wstring>& folders,
                        RunStop& stop)
{
    std::vector<std::string> named;
    installer.OSGetPreviousInstallDirs(named);
    for (const std::string& folder : named)
    {
        std::wstring wide;
        if (!Utf8ToWide(folder, wide, kStrictConversion))
        {
            return StoppedAt(installer, stop, "naming the install folders", kInstallFolderMessage,
                             {Utf8ToWideUnchecked(folder), ERROR_NO_UNICODE_TRANSLATION});
        }
        folders.push_back(std::move(wide));
    }
    return folders.size() == kInstallFolderCount ||
           stop.At("naming the install folders", installer.GetErrorString(), {});
}

// Polls every half second, at most kClientPollCount times, while a process
// of the install runs; how many still run.
size_t WaitForInstallProcesses(InstallProcesses& processes, size_t running)
{
    for (int poll = 0; poll < kClientPollCount && running != 0; ++poll)
    {
        Sleep(kClientPollIntervalMs);
        running = processes.Look();
    }
    return running;
}

// Close the running processes of the install, the client and any helper of
// it: every one asked to quit, given time, then ended. No sleep when none
// runs, and the run goes on whatever still runs. This process and the
// registered command waiting for it are none of them.
void CloseInstallProcesses(const std::vector<std::wstring>& folders, const WaitingCaller& caller)
{
    std::vector<DWORD> spared{GetCurrentProcessId()};
    if (caller.Present())
    {
        spared.push_back(GetProcessId(caller.Process()));
    }
    InstallProcesses processes(folders, spared);
    if (WaitForInstallProcesses(processes, processes.Look()) != 0)
    {
        processes.EndAll();
        WaitForInstallProcesses(processes, processes.Look());
    }
}

// Prepare the records: every record opened for its deletion while the
// program they start is whole, even after one that failed. A record that
// cannot go stops the run here, before anything is deleted, with the first
// failing record's own message; an exception goes on to the run's handler,
// as anywhere else.
bool PrepareRecords(ClientInstaller& installer, RecordsRemoval& records, RunStop& stop)
{
    bool ready = true;
    for (ResultCode (ClientInstaller::*prepare)(RecordsRemoval&) :
         {&ClientInstaller::PrepareShortcuts, &ClientInstaller::PrepareUninstallArea,
          &ClientInstaller::PrepareURISchemeArea})
    {
        ready = (installer.*prepare)(records) == kResultSuccess && ready;
    }
    return ready || stop.At("preparing the records", records.FailedMessage(), records.Failure());
}

// Remove the folders, keeping uninstall.exe: everything of them that can
// fail, so that a run that stops here keeps the records and the program
// they start, and can run again.
bool RemoveFoldersKeepingUninstaller(ClientInstaller& installer, InstallFolderRemoval& removal,
                                     const std::vector<std::wstring>& folders,
                                     std::optional<KeptBaseFolder>& base, RunStop& stop)
{
    try
    {
        base = removal.RemoveAllButUninstaller(folders);
    }
    VELMORA_CATCH_LOG_AND("velmora::ClientInstaller::OSDeletePrevInstall", base.reset())
    return base.has_value() || StoppedAt(installer, stop, "removing the install folders",
                                         kInstallFolderMessage, removal.Failure());
}

// Whether this very process runs from the uninstall.exe the records start,
// as when it is started from the install folder without "-copy": that file
// cannot go while it runs, and would be left with no entry to run it.
bool RunsFromTheKeptUninstaller(KeptBaseFolder& base)
{
    const Entry* uninstaller = InstallFolderRemoval::UninstallerOf(base);
    if (uninstaller == nullptr)
    {
        return false;
    }
    std::vector<wchar_t> image(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size()));
    if (length == 0 || length >= image.size())
    {
        return false;
    }
    const UniqueHandle running(CreateFileW(image.data(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    return running.Valid() && SameFile(running.Get(), uninstaller->handle.Get());
}

// Such a run stops before the records, as a file that cannot be removed
// stops it, and keeps them all with that file.
bool UninstallerCanGo(ClientInstaller& installer, KeptBaseFolder& base,
                      const std::wstring& baseFolder, RunStop& stop)
{
    return !RunsFromTheKeptUninstaller(base) ||
           StoppedAt(installer, stop, "removing the install folders", kInstallFolderMessage,
                     {baseFolder + L"\\" + kUninstallerName, ERROR_ACCESS_DENIED});
}

// Commit: the records through the handles opened for them, the uninstall
// entry last. Nothing is looked up or waited for, and a failure keeps every
// record the entry needs, with the failing record's own message.
bool CommitRecords(ClientInstaller& installer, RecordsRemoval& records, RunStop& stop)
{
    bool committed = false;
    try
    {
        committed = records.Commit();
    }
    VELMORA_CATCH_LOG_AND("velmora::ClientInstaller::OSDeletePrevInstall", committed = false)
    if (committed)
    {
        return true;
    }
    if (records.EntryDeleted())
    {
        // Past the entry's deletion nothing is taken back: there is no run
        // to try again, and the line must not send the user to one.
        stop.advice = "the uninstall entry and uninstall.exe are gone; the emptied base folder "
                      "may stay";
    }
    return StoppedAt(installer, stop, "committing the records",
                     records.FailedMessage().empty() ? kInstallFolderMessage
                                                     : records.FailedMessage(),
                     records.Failure());
}

// Remove uninstall.exe and the emptied base folder, which a helper may still
// hold or have written to meanwhile. The uninstall is finished whatever
// comes of it.
void RemoveUninstallerAndBaseFolder(InstallFolderRemoval& removal, KeptBaseFolder& base)
{
    try
    {
        removal.RemoveUninstaller(base);
        removal.RemoveEmptiedBaseFolder(base);
    }
    VELMORA_CATCH_LOG_AND("velmora::ClientInstaller::OSDeletePrevInstall", static_cast<void>(0))
}

} // namespace

ResultCode ClientInstaller::OSDeletePrevInstall()
{
    try
    {
        RemovalRun run(fileSystem, registry, removalSettings);
        RunStop& stop = run.stop;
        // The registered command's process, when it started this one: it
        // waits for the uninstall, and is ended with its exit code.
        WaitingCaller caller = WaitingCaller::FromEnvironment();
        const UninstallLock lock = TakeLockOf(*this, caller);
        if (lock.state == UninstallLock::State::HeldByAnother)
        {
            SetErrorString(kAnotherRunsMessage);
            stop.advice = kNothingChanged;
            stop.At("before it began", kAnotherRunsMessage, {});
            VELMORA_WRITE_STOP_LINE(kRemovalName, "Uninstall stopped", stop);
            caller.End(exit_code::kAnotherRuns);
            return kResultFailure;
        }
        std::vector<std::wstring> folders;
        RecordsRemoval records(run, shell);
        InstallFolderRemoval removal(run);
        std::optional<KeptBaseFolder> base;
        const bool named = NameInstallFolders(*this, folders, stop);
        if (named)
        {
            CloseInstallProcesses(folders, caller);
        }
        const bool committed =
            named && PrepareRecords(*this, records, stop) &&
            RemoveFoldersKeepingUninstaller(*this, removal, folders, base, stop) &&
            UninstallerCanGo(*this, *base, folders.front(), stop) &&
            CommitRecords(*this, records, stop);
        if (!committed && !records.EntryDeleted())
        {
            VELMORA_WRITE_STOP_LINE(kRemovalName, "Uninstall stopped", stop);
            caller.End(exit_code::kStopped);
            return kResultFailure;
        }
        // Done but for uninstall.exe, which the registered command runs
        // from: that command ends now, the entry gone, and the file goes
        // once it has. Past the entry's deletion that holds after a failure
        // too: nothing would be left to remove the file later.
        caller.End(exit_code::kFinished);
        RemoveUninstallerAndBaseFolder(removal, *base);
        if (!committed)
        {
            VELMORA_WRITE_STOP_LINE(kRemovalName, "Uninstall stopped", stop);
            return kResultFailure;
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSDeletePrevInstall")
}

void ClientInstaller::RemoveAtOnce(ResultCode (ClientInstaller::*prepare)(RecordsRemoval&))
{
    RemovalRun run(fileSystem, registry, removalSettings);
    RecordsRemoval removal(run, shell);
    (this->*prepare)(removal);
    removal.Commit();
}

// ---------------------------------------------------------------------------
// Registry values and the uninstall entry

ResultCode ClientInstaller::HelperWriteValueReg(HKEY key, const std::string& name,
                                                const std::string& value)
{
    try
    {
        // Windows reads these values as UTF-16: a UTF-8 path written through
        // the ANSI form would name a file that does not exist. Any length,
        // never truncated; text that is not valid UTF-8 writes nothing.
        std::wstring wideName;
        std::wstring wideValue;
        if (!Utf8ToWide(name, wideName, kStrictConversion) ||
            !Utf8ToWide(value, wideValue, kStrictConversion))
        {
            return kResultFailure;
        }
        const LSTATUS status = RegSetValueExW(
            key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideValue.c_str()),
            static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
        return status == ERROR_SUCCESS ? kResultSuccess : kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::HelperWriteValueReg")
}

ResultCode ClientInstaller::HelperWriteValueRegDWORD(HKEY key, const std::string& name, DWORD value)
{
    try
    {
        std::wstring wideName;
        if (!Utf8ToWide(name, wideName, kStrictConversion))
        {
            return kResultFailure;
        }
        const LSTATUS status = RegSetValueExW(key, wideName.c_str(), 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&value), sizeof(value));
        return status == ERROR_SUCCESS ? kResultSuccess : kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::HelperWriteValueRegDWORD")
}

ResultCode ClientInstaller::CreateUninstallArea()
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        std::string baseDir;
        if (OSGetBaseInstallDir(baseDir) != kResultSuccess)
        {
            return kResultFailure;
        }

        // Created when missing, as on a fresh profile: otherwise no entry
        // would be written and the client could never be uninstalled.
        UniqueRegistryKey parent;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallParentKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, kParentKeyAccess, nullptr, parent.Receive(),
                            nullptr) != ERROR_SUCCESS)
        {
            return kResultSuccess;
        }
        std::string name;
        GetBaseExeName(name);
        UniqueRegistryKey entry;
        if (CreateSubKey(parent.Get(), kUninstallEntryPrefix + Utf8ToWideUnchecked(name), entry) !=
            ERROR_SUCCESS)
        {
            return kResultSuccess;
        }

        const std::string uninstallCommand = "\"" + UninstallerIn(baseDir) + "\" -copy";
        HelperWriteValueReg(entry.Get(), "DisplayName", "Velmora Halcyne");
        HelperWriteValueReg(entry.Get(), "UninstallString", uninstallCommand);
        HelperWriteValueReg(entry.Get(), "QuietUninstallString", uninstallCommand);
        HelperWriteValueReg(entry.Get(), "InstallLocation", "\"" + baseDir + "\"");
        HelperWriteValueReg(entry.Get(), "DisplayIcon", "\"" + baseDir + "\\logo.ico\"");
        HelperWriteValueReg(entry.Get(), "Publisher", "Velmora");
        HelperWriteValueReg(entry.Get(), "HelpLink", kProductPage);
        HelperWriteValueReg(entry.Get(), "URLUpdateInfo", kProductPage);
        HelperWriteValueReg(entry.Get(), "URLInfoAbout", kProductPage);
        HelperWriteValueReg(entry.Get(), "DisplayVersion", kFullVersion);
        HelperWriteValueRegDWORD(entry.Get(), "VersionMajor", kVersionMajor);
        HelperWriteValueRegDWORD(entry.Get(), "VersionMinor", kVersionMinor);
        HelperWriteValueRegDWORD(entry.Get(), "NoModify", 1);
        HelperWriteValueRegDWORD(entry.Get(), "NoRepair", 1);
        HelperWriteValueRegDWORD(entry.Get(), "EstimatedSize", kEstimatedSizeKb);
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateUninstallArea")
}

// Both entries go with their subkeys: a subkey another tool added must not
// keep the client in the list with a command that can no longer start. The
// current entry starts the uninstaller, and goes last of all records.
ResultCode ClientInstaller::PrepareUninstallArea(RecordsRemoval& removal)
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        std::string name;
        GetBaseExeName(name);
        ResultCode result = kResultSuccess;
        for (const std::string& entryName : {name, std::string(kPreviousInstallFolder)})
        {
            bool present = false;
            if (removal.PrepareKey(HKEY_CURRENT_USER, kUninstallParentKey,
                                   kUninstallEntryPrefix + Utf8ToWideUnchecked(entryName),
                                   entryName == name ? KeyRole::StartsProgram : KeyRole::Record,
                                   kUninstallEntryMessage, present) != ERROR_SUCCESS)
            {
                SetErrorString(kUninstallEntryMessage);
                result = kResultFailure;
            }
        }
        return result;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::PrepareUninstallArea")
}

ResultCode ClientInstaller::DeleteUninstallArea()
{
    try
    {
        RemoveAtOnce(&ClientInstaller::PrepareUninstallArea);
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteUninstallArea")
}

// ---------------------------------------------------------------------------
// URI scheme

ResultCode ClientInstaller::CreateURISchemeArea()
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        std::string baseDir;
        if (OSGetBaseInstallDir(baseDir) != kResultSuccess)
        {
            return kResultFailure;
        }
        // Declared in the order they must close in reverse: command, icon,
        // scheme, parent.
        UniqueRegistryKey parent;
        UniqueRegistryKey scheme;
        UniqueRegistryKey icon;
        UniqueRegistryKey command;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kClassesKey, 0, kParentKeyAccess, parent.Receive()) !=
            ERROR_SUCCESS)
        {
            return kResultFailure;
        }
        std::string name;
        GetBaseExeName(name);
        if (CreateSubKey(parent.Get(), kUriScheme, scheme) != ERROR_SUCCESS ||
            HelperWriteValueReg(scheme.Get(), "URL Protocol", "") != kResultSuccess ||
            CreateSubKey(scheme.Get(), kUriIconKey, icon) != ERROR_SUCCESS ||
            HelperWriteValueReg(icon.Get(), "", name + ".exe,1") != kResultSuccess ||
            CreateSubKey(scheme.Get(), kUriCommandKey, command) != ERROR_SUCCESS)
        {
            return kResultFailure;
        }
        const std::string commandLine = "\"" + baseDir + "\\" + name + ".exe\" %1";
        return HelperWriteValueReg(command.Get(), "", commandLine);
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateURISchemeArea")
}

// The scheme key with its whole tree, subkeys another program added too.
ResultCode ClientInstaller::PrepareURISchemeArea(RecordsRemoval& removal)
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        bool present = false;
        if (removal.PrepareKey(HKEY_CURRENT_USER, kClassesKey, kUriScheme, KeyRole::Association,
                               kUriSchemeMessage, present) != ERROR_SUCCESS)
        {
            SetErrorString(kUriSchemeMessage);
            return kResultFailure;
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::PrepareURISchemeArea")
}

ResultCode ClientInstaller::DeleteURISchemeArea()
{
    try
    {
        RemoveAtOnce(&ClientInstaller::PrepareURISchemeArea);
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteURISchemeArea")
}

// ---------------------------------------------------------------------------
// Shortcuts

ResultCode ClientInstaller::CreateShortcuts()
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        ScopedComInitialization com;
        if (!com.Succeeded())
        {
            SetErrorString("Could not initialize shortcuts for client");
            return kResultFailure;
        }
        UniqueComPointer<IShellLinkW> link;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    link.Receive())))
        {
            SetErrorString("Could not create shortcut instance for client");
            return kResultFailure;
        }
        std::string baseDir;
        if (OSGetBaseInstallDir(baseDir) != kResultSuccess)
        {
            return kResultFailure;
        }
        std::string name;
        GetBaseExeName(name);
        const std::wstring wideBaseDir = Utf8ToWideUnchecked(baseDir);
        const std::wstring target = wideBaseDir + L"\\" + Utf8ToWideUnchecked(name) + L".exe";
        const std::wstring iconFile = wideBaseDir + L"\\logo.ico";

        link->SetPath(target.c_str());
        link->SetWorkingDirectory(wideBaseDir.c_str());
        link->SetDescription(Utf8ToWideUnchecked(kShortcutDescription).c_str());
        link->SetIconLocation(iconFile.c_str(), 0);

        UniqueComPointer<IPersistFile> file;
        if (FAILED(link->QueryInterface(IID_IPersistFile, file.Receive())))
        {
            SetErrorString("Could not query shortcut for client");
            return kResultFailure;
        }
        const std::wstring linkName = kShortcutName;
        for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS})
        {
            const std::wstring folder = ShellFolder(csidl);
            if (!folder.empty())
            {
                file->Save((folder + L"\\" + linkName + L".lnk").c_str(), TRUE);
            }
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateShortcuts")
}

// The link file itself, never what a link in its place points at, from the
// wide path the shell gave: nothing is converted on the way. A link that is
// not there leaves its message but is no failure.
ResultCode ClientInstaller::PrepareShortcuts(RecordsRemoval& removal)
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        ResultCode result = kResultSuccess;
        for (const ShortcutFile& file : ShortcutFiles())
        {
            // A folder the system cannot name holds no shortcut of ours.
            bool present = false;
            const DWORD error =
                file.path.empty()
                    ? ERROR_SUCCESS
                    : removal.PrepareShortcut(file.path, file.failureMessage, present);
            if (error != ERROR_SUCCESS || !present)
            {
                SetErrorString(file.failureMessage);
            }
            // A folder at a link's name is none of ours, and no reason to stop.
            if (error != ERROR_SUCCESS && error != ERROR_DIRECTORY)
            {
                result = kResultFailure;
            }
        }
        return result;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::PrepareShortcuts")
}

ResultCode ClientInstaller::DeleteShortcuts()
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        // One by one: a link that cannot go does not keep the others.
        RemovalRun run(fileSystem, registry, removalSettings);
        for (const ShortcutFile& file : ShortcutFiles())
        {
            RecordsRemoval removal(run, shell);
            bool present = false;
            if (file.path.empty() ||
                removal.PrepareShortcut(file.path, file.failureMessage, present) != ERROR_SUCCESS ||
                !present || !removal.Commit())
            {
                SetErrorString(file.failureMessage);
            }
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteShortcuts")
}

// ---------------------------------------------------------------------------
// Installer-side operations

ResultCode ClientInstaller::OSFindIncompatibleVersion(std::string& commandLine,
                                                      std::string& installDir)
{
    try
    {
        commandLine.clear();
        installDir.clear();
        for (const wchar_t* keyName : kIncompatibleKeys)
        {
            UniqueRegistryKey key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, key.Receive()) !=
                ERROR_SUCCESS)
            {
                continue;
            }
            if (!ReadStringValue(key.Get(), L"CMDLINE", commandLine))
            {
                continue;
            }
            if (!ReadStringValue(key.Get(), L"INSTALL_DIR", installDir))
            {
                continue;
            }
            // Found: reported through the failure code, with no message.
            return kResultFailure;
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSFindIncompatibleVersion")
}

ResultCode ClientInstaller::OSPostInstallTasks()
{
    try
    {
        if (localInstall)
        {
            return kResultSuccess;
        }
        CreateShortcuts();
        CreateUninstallArea();
        CreateURISchemeArea();
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSPostInstallTasks")
}

ResultCode ClientInstaller::OSGetLaunchInfo(std::uint32_t address, std::uint32_t /*unused*/,
                                            std::uint16_t port, std::uint32_t identifyId,
                                            std::string& executablePath,
                                            std::vector<std::string>& arguments)
{
    try
    {
        std::string baseDir;
        OSGetBaseInstallDir(baseDir);
        std::string name;
        GetBaseExeName(name);
        executablePath = baseDir + "\\" + name;

        arguments.clear();
        if (address != 0)
        {
            if (addressOnlyLaunch)
            {
                arguments.push_back("-sdsaddress");
                arguments.push_back(DottedAddress(address));
            }
            else
            {
                arguments.push_back("-ip");
                arguments.push_back(DottedAddress(address));
                arguments.push_back("-port");
                arguments.push_back(std::to_string(port));
            }
        }
        if (identifyId != 0)
        {
            arguments.push_back("-identifyid");
            arguments.push_back(std::to_string(identifyId));
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetLaunchInfo")
}

} // namespace velmora

// ---------------------------------------------------------------------------
// Quit request

BOOL CALLBACK SendQuitToClients(HWND window, LPARAM baseExeNameParameter)
{
    try
    {
        if (!IsWindow(window))
        {
            return TRUE;
        }
        char title[velmora::kWindowTextBufferSize] = {};
        GetWindowTextA(window, title, sizeof(title));
        const std::string upperTitle = velmora::AsciiUpperCase(title);
        bool titleNamesClient = false;
        for (const char* word : velmora::kClientTitleWords)
        {
            if (upperTitle.find(word) != std::string::npos)
            {
                titleNamesClient = true;
                break;
            }
        }
        if (!titleNamesClient)
        {
            return TRUE;
        }

        DWORD processId = 0;
        const DWORD threadId = GetWindowThreadProcessId(window, &processId);
        char path[velmora::kWindowTextBufferSize] = {};
        {
            velmora::UniqueHandle process(
                OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
            if (!process.Valid())
            {
                return TRUE;
            }
            if (GetModuleFileNameExA(process.Get(), nullptr, path, sizeof(path)) == 0 &&
                GetProcessImageFileNameA(process.Get(), path, sizeof(path)) == 0)
            {
                return TRUE;
            }
        }

        // The title alone would catch any program that mentions a client; the
        // path decides whether the window is ours. Letter case counts here.
        const char* baseExeName = reinterpret_cast<const char*>(baseExeNameParameter);
        if (baseExeName == nullptr || *baseExeName == '\0' ||
            std::string(path).find(baseExeName) == std::string::npos)
        {
            return TRUE;
        }
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        return TRUE;
    }
    VELMORA_CATCH_LOG_RETHROW("SendQuitToClients")
}
