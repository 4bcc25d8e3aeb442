/*
 * Checks the built uninstall.exe from outside: it runs the program with assorted command lines to
 * see which phase each picks, then reads its file bytes and resources. The phase test places a
 * probe program as uninstall.exe in the base install folder. It tells the phases apart by their
 * effects: a report the probe writes, or a removed folder. ProgramImage maps RVAs to file offsets
 * through the section table and walks the import descriptors and their thunk arrays. ListedImports
 * parses an embedded Markdown table to check each import against it. ProgramResources loads the
 * same file as a data module to list resource types and read the manifest.
 */
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testing_support::ReadWholeFile;
using testing_support::RunAndWait;
using testing_support::UninstallExePath;

namespace
{

// Bound on each run of uninstall.exe; a run still going after it leaves outcome.finished false and
// fails the test.
constexpr DWORD kRunTimeoutMs = 20000;
struct PhaseCase
{
    const char* name;
    const wchar_t* arguments;
    // True where the run must take the copy phase, false where it must take the removal phase.
    bool copyPhase;
};

TEST(ProgramEntry, ChoosesThePhaseByACaseSensitiveSubstring)
{
    // The rule these rows pin down: "-copy" anywhere in the argument text selects the copy phase,
    // even inside a word or a quoted path. Other letter case, a slash in place of the hyphen, or
    // no hyphen at all does not select it.
    const PhaseCase rows[] = {
        {"registered command", L"-copy", true},
        {"inside a longer word", L"x-copyz", true},
        {"inside a quoted path", L"\"C:\\odd-copy folder\\file\"", true},
        {"after other text", L"--verbose -copy", true},
        {"empty", L"", false},
        {"capital letters", L"-COPY", false},
        {"slash form", L"/copy", false},
        {"no hyphen", L"copy", false},
    };
    // Told apart by what each does, not by how long it takes: with the
    // probe installed as uninstall.exe, the copy phase copies and starts it
    // (it reports), the removal phase removes it (and starts nothing).
    installer_testing::RemoveAllRecords();
    std::string baseUtf8;
    // The base folder comes from the installer's own method, so the probe lands exactly where the
    // removal phase deletes.
    velmora::ClientInstaller().OSGetBaseInstallDir(baseUtf8);
    const std::wstring base = testing_support::Widen(baseUtf8);
    testing_support::ScopedTempDirectory reports(L"reports");
    const std::wstring report = reports.Path() + L"\\report.txt";
    // Set in the environment for the whole loop, so each probe run knows where to write its
    // report.
    testing_support::TemporaryVariable reportTo(L"HALCYNE_PROBE_REPORT", report);
    for (const PhaseCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts with nothing but the probe as uninstall.exe and no report, so what one
        // row leaves cannot pass for the next row's outcome.
        testing_support::RemoveTree(base);
        DeleteFileW(report.c_str());
        testing_support::PlaceProgram(L"test_probe.exe", base, L"uninstall.exe");
        const testing_support::ProcessOutcome outcome =
            RunAndWait(UninstallExePath(), row.arguments, kRunTimeoutMs);
        ASSERT_TRUE(outcome.finished);
        // The copy phase waits for what it started, here the probe, which
        // ends with no entry registered: the uninstall has finished.
        EXPECT_EQ(row.copyPhase ? 0u : 1u, outcome.exitCode);
        if (row.copyPhase)
        {
            // A non-empty report shows the probe was started, which only the copy phase does.
            EXPECT_FALSE(testing_support::WaitForWholeFile(report).empty())
                << "took the removal phase: the copy was never started";
            EXPECT_TRUE(testing_support::FileExists(base + L"\\uninstall.exe"))
                << "took the removal phase: the installation was removed";
        }
        else
        {
            // The removal phase deletes the whole base folder, the probe with it, and starts
            // nothing, so no report can appear.
            EXPECT_FALSE(testing_support::FileExists(base)) << "took the copy phase";
            EXPECT_FALSE(testing_support::FileExists(report)) << "took the copy phase";
        }
    }
    // Leaves no base folder behind once every row has run.
    testing_support::RemoveTree(base);
}

// The raw bytes of the program file, with the PE headers located.
class ProgramImage
{
public:
    // Keeps the whole file in memory; every method reads from these bytes, and all but Valid
    // assume Valid has returned true.
    explicit ProgramImage(const std::wstring& path) : bytes(ReadWholeFile(path)) {}

    bool Valid() const
    {
        // Too short for a DOS header, so nothing else may be read.
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
        {
            return false;
        }
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        // The order of the && matters: Headers() is dereferenced only once e_lfanew plus a 64-bit
        // NT header is known to fit in the bytes.
        return dos->e_magic == IMAGE_DOS_SIGNATURE &&
               static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= bytes.size() &&
               Headers()->Signature == IMAGE_NT_SIGNATURE;
    }

    // Unchecked: the pointer lies e_lfanew bytes into the file, so callers check Valid first.
    const IMAGE_NT_HEADERS64* Headers() const
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        return reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    }

    // Names of the DLLs in the import directory, in capitals.
    std::vector<std::string> ImportedDlls() const
    {
        std::vector<std::string> names;
        for (const IMAGE_IMPORT_DESCRIPTOR* entry : Descriptors())
        {
            // Each descriptor's Name is the RVA of a NUL-terminated string, copied out from its
            // file offset.
            names.push_back(Capitals(&bytes[FileOffset(entry->Name)]));
        }
        return names;
    }

    // Every function imported, as "DLL!name" with the DLL in capitals and
    // without ".DLL"; one imported by ordinal as "DLL!#ordinal".
    std::vector<std::string> ImportedFunctions() const
    {
        std::vector<std::string> functions;
        for (const IMAGE_IMPORT_DESCRIPTOR* entry : Descriptors())
        {
            std::string dll = Capitals(&bytes[FileOffset(entry->Name)]);
            // Trims the extension so "KERNEL32.DLL" becomes "KERNEL32", matching the table's DLL
            // column; a name without ".DLL" stays whole because rfind's npos keeps the full
            // string.
            dll = dll.substr(0, dll.rfind(".DLL"));
            const DWORD lookup =
                entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
            // Entries are 8 bytes in a 64-bit image; the walk ends at a zero entry, at the end of
            // the bytes, or at once when the RVA maps to no section (offset 0).
            for (size_t offset = FileOffset(lookup);
                 offset != 0 && offset + sizeof(ULONGLONG) <= bytes.size();
                 offset += sizeof(ULONGLONG))
            {
                ULONGLONG thunk = 0;
                std::memcpy(&thunk, &bytes[offset], sizeof(thunk));
                if (thunk == 0)
                {
                    break;
                }
                // A set top bit means import by ordinal, the low 16 bits being the number:
                // 0x8000000000000010 gives "DLL!#16". Otherwise the low 32 bits are the RVA of a
                // 2-byte hint followed by the name, hence the skip of 2.
                functions.push_back(
                    dll + "!" +
                    ((thunk & IMAGE_ORDINAL_FLAG64) != 0
                         ? "#" + std::to_string(thunk & 0xFFFF)
                         : std::string(&bytes[FileOffset(static_cast<DWORD>(thunk)) + 2])));
            }
        }
        return functions;
    }

private:
    // Upper-cases byte by byte; the cast to unsigned char keeps toupper defined for bytes above
    // 127.
    static std::string Capitals(std::string name)
    {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return name;
    }

    // Walks the import directory's descriptor array up to the first entry with no Name, the
    // array's terminator; a directory RVA in no section yields no descriptors.
    std::vector<const IMAGE_IMPORT_DESCRIPTOR*> Descriptors() const
    {
        std::vector<const IMAGE_IMPORT_DESCRIPTOR*> descriptors;
        const IMAGE_DATA_DIRECTORY& directory =
            Headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (size_t offset = FileOffset(directory.VirtualAddress);
             offset != 0 && offset + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= bytes.size();
             offset += sizeof(IMAGE_IMPORT_DESCRIPTOR))
        {
            const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(&bytes[offset]);
            if (entry->Name == 0)
            {
                break;
            }
            descriptors.push_back(entry);
        }
        return descriptors;
    }

    // Finds the section whose virtual range holds rva and applies its offset: VirtualAddress
    // 0x2000, PointerToRawData 0x800 and rva 0x2010 give 0x810. A result of 0 means no section
    // holds the RVA, and callers read it as absent.
    size_t FileOffset(DWORD rva) const
    {
        const IMAGE_NT_HEADERS64* headers = Headers();
        const auto* section = IMAGE_FIRST_SECTION(headers);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section)
        {
            if (rva >= section->VirtualAddress &&
                rva < section->VirtualAddress + section->Misc.VirtualSize)
            {
                return rva - section->VirtualAddress + section->PointerToRawData;
            }
        }
        return 0;
    }

    // Held as std::string so offsets index chars and C strings can be taken straight from them.
    std::string bytes;
};

TEST(ProgramImage, IsA64BitGuiProgramImportingOnlyWindowsDlls)
{
    const ProgramImage image(UninstallExePath());
    ASSERT_TRUE(image.Valid()) << "no PE image at " << testing_support::Narrow(UninstallExePath());
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, image.Headers()->OptionalHeader.Magic);
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, image.Headers()->FileHeader.Machine);
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, image.Headers()->OptionalHeader.Subsystem);

    // Compared in capitals, as ImportedDlls returns them; any DLL outside this set fails with its
    // name.
    const std::set<std::string> windowsDlls = {
        "ADVAPI32.DLL", "BCRYPT.DLL", "IPHLPAPI.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "NTDLL.DLL",
        "OLE32.DLL",    "PSAPI.DLL",  "SHELL32.DLL",  "SHLWAPI.DLL",  "USER32.DLL", "WS2_32.DLL"};
    const std::vector<std::string> imports = image.ImportedDlls();
    // An empty list would pass the loop below with nothing checked, so it fails on its own.
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports)
    {
        EXPECT_EQ(1u, windowsDlls.count(name)) << name << " is not one of Windows' own DLLs";
    }
}

// The imports the table of Windows versions lists, as "DLL!name", with the
// oldest Windows each one's reference page names. A row of that table is
// "| DLL | `name`, `name`... | oldest | documentation |".
std::map<std::string, std::string> ListedImports(const std::string& table)
{
    std::map<std::string, std::string> listed;
    const std::string heading = "## Every function the program imports";
    // Parsing starts at the heading so earlier tables are ignored; without the heading, min clamps
    // to the end and nothing is read.
    std::istringstream lines(table.substr(std::min(table.size(), table.find(heading))));
    std::string line;
    while (std::getline(lines, line))
    {
        std::vector<std::string> cells;
        std::istringstream row(line);
        // Splitting on '|' yields an empty first cell before the leading bar, which marks a table
        // row; no cell is produced after the final bar.
        for (std::string cell; std::getline(row, cell, '|');)
        {
            const size_t first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos
                                ? ""
                                : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        // Rows with fewer than four cells, or lines not starting with a bar, are skipped.
        if (cells.size() < 4 || !cells[0].empty())
        {
            continue;
        }
        // Each backticked name in the second column becomes one key. "| KERNEL32 | `CreateFileW`,
        // `CloseHandle` | XP | ... |" adds KERNEL32!CreateFileW and KERNEL32!CloseHandle, both
        // mapped to "XP". Header and divider rows hold no backticks and add nothing.
        for (size_t open = cells[2].find('`'); open != std::string::npos;)
        {
            const size_t close = cells[2].find('`', open + 1);
            listed[cells[1] + "!" + cells[2].substr(open + 1, close - open - 1)] = cells[3];
            open = cells[2].find('`', close + 1);
        }
    }
    return listed;
}

// A function missing on a declared Windows stops the program there before
// its first line: every import must be one the table lists as there from
// Vista on, the oldest the manifest declares.
TEST(ProgramImage, ImportsOnlyWhatEveryDeclaredWindowsExports)
{
    const ProgramImage image(UninstallExePath());
    ASSERT_TRUE(image.Valid());
    const std::map<std::string, std::string> listed =
        ListedImports(testing_support::EmbeddedSource(L"WINDOWS_VERSIONS"));
    // More than 100 rows shows the table was found and parsed; a failed parse would otherwise flag
    // every import as missing.
    ASSERT_GT(listed.size(), 100u) << "the table of imports could not be read";
    // Only these oldest-version values pass; any later Windows named in the table fails that
    // import.
    const std::set<std::string> fromVistaOn = {"2000", "XP", "Vista"};
    const std::vector<std::string> imports = image.ImportedFunctions();
    ASSERT_GT(imports.size(), 100u);
    for (const std::string& function : imports)
    {
        const auto row = listed.find(function);
        if (row == listed.end())
        {
            ADD_FAILURE() << function << " is not in docs/windows-versions.md";
            continue;
        }
        EXPECT_EQ(1u, fromVistaOn.count(row->second))
            << function << " is there only from Windows " << row->second;
    }
}

// Resources of the program file, loaded as data.
class ProgramResources
{
public:
    // Loaded as a data file and image resource, so resources can be looked up without running
    // anything in the file; module is null if loading fails.
    explicit ProgramResources(const std::wstring& path)
        : module(LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ProgramResources()
    {
        if (module != nullptr)
        {
            FreeLibrary(module);
        }
    }
    HMODULE Module() const { return module; }

    std::vector<std::wstring> Types() const
    {
        std::vector<std::wstring> types;
        // The vector's address travels through the callback's LONG_PTR context; AddType appends
        // each type and returns TRUE to keep the enumeration going.
        EnumResourceTypesW(module, &ProgramResources::AddType, reinterpret_cast<LONG_PTR>(&types));
        return types;
    }

    std::string Manifest() const
    {
        // Manifest resource ID 1 of type 24; an empty string when none exists, which the test
        // treats as failure.
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        if (found == nullptr)
        {
            return {};
        }
        HGLOBAL loaded = LoadResource(module, found);
        // Copied by length from SizeofResource, since the resource data carries no terminating
        // NUL.
        return std::string(static_cast<const char*>(LockResource(loaded)),
                           SizeofResource(module, found));
    }

private:
    static BOOL CALLBACK AddType(HMODULE, LPWSTR type, LONG_PTR context)
    {
        auto* types = reinterpret_cast<std::vector<std::wstring>*>(context);
        // Integer types appear as "#n", as the test expects; named types are copied as text.
        types->push_back(IS_INTRESOURCE(type)
                             ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type))
                             : std::wstring(type));
        return TRUE;
    }

    HMODULE module;
};

size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    // Restarting one past each match also counts overlapping occurrences.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    {
        ++count;
    }
    return count;
}

TEST(ProgramImage, CarriesOnlyTheManifestRequestingTheInvokersRights)
{
    const ProgramResources resources(UninstallExePath());
    ASSERT_NE(nullptr, resources.Module());
    // Exactly one resource type, so the file carries no resource besides the manifest.
    EXPECT_EQ(std::vector<std::wstring>{L"#24"}, resources.Types()) << "RT_MANIFEST is #24";

    const std::string manifest = resources.Manifest();
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(std::string::npos,
              manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"))
        << manifest;
    // Four supportedOS elements in all, and each listed ID exactly once below, so none is missing
    // or doubled.
    EXPECT_EQ(4u, CountOf(manifest, "<supportedOS ")) << manifest;
    for (const char* id :
         {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"})
    {
        EXPECT_EQ(1u, CountOf(manifest, std::string("<supportedOS Id=\"") + id + "\"/>")) << id;
    }
}

} // namespace
