// What korvel.exe is made of: which platform functions the shell calls, which
// DLLs the program loads, and what its executable carries.
//
// Usage: korvel_image_tests <shell object file> <korvel.exe>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "debian.h"
#include "pe.h"

using namespace harness;

namespace {

std::string gObjectPath;
std::string gExePath;

// The external symbols an object file leaves undefined, without the i686
// decorations (_Name@16): the platform functions it imports (its __imp_
// symbols), and the others, which the linker finds in the C runtime or makes
// itself.
struct Undefined {
    std::set<std::string> imports;
    std::set<std::string> others;
};

Undefined ObjectUndefined(const std::string& obj) {
    Undefined out;
    auto symbols = At<DWORD>(obj, 8);
    auto count = At<DWORD>(obj, 12);
    size_t strings = symbols + count * 18;
    for (DWORD i = 0; i < count; ++i) {
        size_t at = symbols + i * 18;
        std::string name;
        if (At<DWORD>(obj, at) == 0) {
            size_t offset = strings + At<DWORD>(obj, at + 4);
            while (offset < obj.size() && obj[offset]) {
                name.push_back(obj[offset++]);
            }
        } else {
            name.assign(&obj[at], strnlen(&obj[at], 8));
        }
        auto section = At<SHORT>(obj, at + 12);
        auto storage = At<BYTE>(obj, at + 16);
        if (section == 0 && storage == IMAGE_SYM_CLASS_EXTERNAL) {
            bool imported = false;
            for (const char* prefix : {"__imp__", "__imp_"}) {
                if (!imported && name.rfind(prefix, 0) == 0) {
                    name = name.substr(std::strlen(prefix));
                    imported = true;
                }
            }
            if (!imported && !obj.empty() && At<WORD>(obj, 0) == IMAGE_FILE_MACHINE_I386 &&
                name.rfind('_', 0) == 0) {
                name = name.substr(1);  // cdecl's leading underscore
            }
            name = name.substr(0, name.find('@'));
            (imported ? out.imports : out.others).insert(name);
        }
        i += At<BYTE>(obj, at + 17);  // auxiliary records
    }
    return out;
}

const std::set<std::string> kShellImports = {
    // windowing, menus, dialogs
    "AppendMenuA",
    "BeginPaint",
    "CreateMenu",
    "CreatePopupMenu",
    "CreateWindowExA",
    "DefWindowProcA",
    "DispatchMessageA",
    "EndPaint",
    "GetMessageA",
    "LoadCursorA",
    "LoadIconA",
    "LoadImageA",
    "MessageBoxA",
    "PostQuitMessage",
    "RegisterClassExA",
    "SendMessageA",
    "SetMenu",
    "ShowWindow",
    "TranslateMessage",
    // graphics
    "TextOutA",
    // files: open the image, and let go of the previous one
    "CreateFileA",
    "CloseHandle",
    // libraries from the system folder only, the newer call looked up; the
    // dialog's library loaded, and the dialog looked up, at first use
    "GetModuleHandleA",
    "LoadLibraryA",
    "GetProcAddress",
    "GetSystemDirectoryA",
    "SetDllDirectoryA",
};

// Nothing beyond the platform: a file write through the C runtime (fopen,
// fputs), a read or an allocation would show here.
const std::set<std::string> kShellExternals = {};

TEST(Image, ShellCallsExactlyItsPlatformOperations) {
    std::string obj = ReadBytes(gObjectPath);
    ASSERT_GT(obj.size(), 20u) << gObjectPath;
    Undefined undefined = ObjectUndefined(obj);
    EXPECT_EQ(undefined.imports, kShellImports);
    EXPECT_EQ(undefined.others, kShellExternals) << "nothing else of the C runtime";
}

TEST(Image, ProgramImportsOnlySystemDllsAndNoWideWindowingCalls) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"};
    std::set<std::string> windowing;
    for (const auto& [dll, functions] : Imports(image)) {
        EXPECT_TRUE(system.count(dll)) << "imports " << dll;
        if (dll == "user32.dll" || dll == "gdi32.dll") {
            windowing.insert(functions.begin(), functions.end());
        }
    }
    // comdlg32 is loaded by the shell itself on first use: it is in neither
    // the start-up import table nor a delay-import table.
    EXPECT_EQ(DelayImports(image), std::vector<std::string>{});
    std::set<std::string> expected = kShellImports;
    for (const char* other : {"CreateFileA", "CloseHandle", "GetModuleHandleA", "GetProcAddress",
                              "GetSystemDirectoryA", "LoadLibraryA", "SetDllDirectoryA"}) {
        expected.erase(other);
    }
    EXPECT_EQ(windowing, expected) << "nothing else, and no W function";
}

// The loader maps each section with the protection its header gives, and a
// write into a read-only one ends the program: whatever the program's runtime
// or the loader writes into the image after load must lie in a writable
// section, whichever linker made it. Some make .idata read-only (the next test).
TEST(Image, SlotsWrittenAfterLoadLieInWritableSections) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    std::vector<WrittenSlot> slots = WrittenSlots(image);
    std::string found;
    for (const WrittenSlot& slot : slots) {
        found += slot.what + "\n";
    }
    // The runtime's thread-local storage gives every build at least its index.
    EXPECT_FALSE(slots.empty());
    EXPECT_EQ(SlotsOutsideWritableSections(image), "") << "slots written after load:\n" << found;
}

// So the test above meets a read-only import section where the linker makes
// one, and only there: lld always merges the import tables into a read-only
// .rdata; ld does where the host's binutils does (ld-idata-read-only in
// scripts/lib/debian.sh).
TEST(Image, ImportSectionIsReadOnlyWhereTheLinkerMakesIt) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    std::vector<Section> sections = Sections(image);
    DWORD imports = At<DWORD>(image.bytes, image.DataDirectory(IMAGE_DIRECTORY_ENTRY_IMPORT));
    const Section* in = SectionAt(sections, imports);
    ASSERT_NE(in, nullptr) << "the import table lies in no section";
    bool readOnly = !(in->characteristics & IMAGE_SCN_MEM_WRITE);
    const bool expected = KORVEL_LINKED_BY_LLD ? true : DebianFact("LD_IDATA_READ_ONLY");
    EXPECT_EQ(readOnly, expected) << "the import table's section " << in->name;
}

TEST(Image, ProgramIsAGuiExecutableWithNoResources) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    EXPECT_EQ(image.Subsystem(), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    size_t resources = image.DataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    EXPECT_EQ(At<DWORD>(image.bytes, resources), 0u) << "no icon, manifest or version record";
    EXPECT_EQ(At<DWORD>(image.bytes, resources + 4), 0u);
}

// The protections that the platform's own linker gives a program by default.
TEST(Image, ProgramCarriesThePlatformsDefaultProtections) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    EXPECT_EQ(MissingProtections(image), "");
}

// What the header says, the same whichever linker made the program: ld's and
// lld's defaults differ in the Windows versions and in a debug directory.
struct HeaderCase {
    WORD machine;
    const char* subsystemVersion;
};
const HeaderCase kHeaders[] = {
    {IMAGE_FILE_MACHINE_AMD64, "5.2"},  // the first 64-bit Windows
    {IMAGE_FILE_MACHINE_I386, "4.0"},
};

TEST(Image, HeaderIsTheSameWhicheverLinkerMadeIt) {
    PeImage image = ReadPe(gExePath);
    ASSERT_TRUE(image.valid) << gExePath;
    const HeaderCase* expected = nullptr;
    for (const HeaderCase& c : kHeaders) {
        expected = c.machine == image.Machine() ? &c : expected;
    }
    ASSERT_NE(expected, nullptr) << "machine " << image.Machine();
    EXPECT_EQ(image.OsVersion(), "4.0");
    EXPECT_EQ(image.SubsystemVersion(), expected->subsystemVersion);
    // The bound on open notices was measured with this reserve.
    EXPECT_EQ(image.StackReserve(), 2u * 1024 * 1024);
    EXPECT_EQ(image.TimeStamp(), 0u) << "the same bytes from every build of a commit";
    size_t debug = image.DataDirectory(IMAGE_DIRECTORY_ENTRY_DEBUG);
    EXPECT_EQ(At<DWORD>(image.bytes, debug), 0u) << "no debug directory, nor build id";
    EXPECT_EQ(At<DWORD>(image.bytes, debug + 4), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <shell object> <korvel.exe>\n", argv[0]);
        return 2;
    }
    gObjectPath = argv[1];
    gExePath = argv[2];
    return RUN_ALL_TESTS();
}
