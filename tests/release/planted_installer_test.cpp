// The installer as a user meets it in a downloads folder: started from there,
// beside libraries planted under the names of those that it loads. Run by
// CTest under Wine with the installer's path:
//
//   korvel_planted_installer_tests <korvel-VERSION-setup.exe>
//
// The installer is one 32-bit program for both widths, and the test reads its
// modules, so test and planted library are 32-bit too.

#include <gtest/gtest.h>

#include <windows.h>

// Needs windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "planted.h"
#include "release.h"
#include "scenario.h"

using namespace harness;

namespace {

std::string gSetup;

// The system libraries that the installer itself loads as it starts and shows
// its first page. (Wine's own DLLs load a few more while the process starts,
// before the installer's first instruction, where nothing that it does can
// reach.)
const char* const kLoadedByTheInstaller[] = {
    // Loaded from the system folder before anything else, so that the
    // system's DLLs that ask for them by name find them loaded.
    "userenv.dll",
    "setupapi.dll",
    "apphelp.dll",
    "propsys.dll",
    "dwmapi.dll",
    "oleacc.dll",
    // The user's folders.
    "shfolder.dll",
    // The text of its pages, and the file dialog that its page library imports.
    "riched20.dll",
    "comdlg32.dll",
};

std::string FileName(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

std::vector<std::string> ModulePaths(HANDLE process) {
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
        return {};
    }
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    std::vector<std::string> paths;
    for (HMODULE module : modules) {
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameExA(process, module, path, sizeof path);
        paths.emplace_back(path, length);
    }
    return paths;
}

// A downloads folder with the installer, the planted libraries and a program
// without protection, both told to look for a file of each planted name first.
class PlantedInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(gSetup.empty()) << "usage: korvel_planted_installer_tests <setup.exe>";
        setup = downloads.File(FileName(gSetup));
        ASSERT_TRUE(CopyFileA(gSetup.c_str(), setup.c_str(), TRUE))
            << "no installer at " << gSetup << ": scripts/test.sh makes it";
        control = downloads.File("korvel_bare_load.exe");
        ASSERT_TRUE(
            CopyFileA((ProgramDir() + "\\korvel_bare_load.exe").c_str(), control.c_str(), TRUE));
        std::vector<std::string> libraries;
        for (const char* library : kLoadedByTheInstaller) {
            std::string copy = downloads.File(library);
            ASSERT_TRUE(planted::Plant(copy)) << copy;
            copies.push_back(copy);
            libraries.emplace_back(library);
        }
        for (const std::string& program : {setup, control}) {
            fileFirst.push_back(
                std::make_unique<DllOverrides>(FileName(program), libraries, planted::kFileFirst));
            ASSERT_TRUE(fileFirst.back()->set);
        }
    }

    TempDir downloads;
    std::string setup;
    std::string control;
    std::vector<std::string> copies;
    std::vector<std::unique_ptr<DllOverrides>> fileFirst;
};

TEST_F(PlantedInstaller, StartedAmongPlantedLibrariesLoadsTheSystemsOwn) {
    {
        SCOPED_TRACE("a program without protection, in the same folder");
        Korvel k;
        ASSERT_TRUE(Create(k, downloads.path, -1, 0, control));
        ASSERT_EQ(WaitExit(k), 0u) << "libraries it could not load";
        for (const std::string& copy : copies) {
            ASSERT_EQ(TryOpen(planted::RecordOf(copy)), Access::Free)
                << copy << " was not taken: the test would show nothing";
            ASSERT_TRUE(DeleteFileA(planted::RecordOf(copy).c_str()));
        }
    }

    // Started as the harness starts korvel.exe, in a job that ends it with the test.
    Korvel k;
    ASSERT_TRUE(Create(k, downloads.path, -1, 0, setup));
    HWND wizard = WaitNewDialog(k.pid());
    ASSERT_NE(wizard, nullptr) << "the installer showed no page";
    ASSERT_EQ(WaitForInputIdle(k.pi.hProcess, kWindowTimeoutMs), 0u);

    std::vector<std::string> modules = ModulePaths(k.pi.hProcess);
    ASSERT_FALSE(modules.empty()) << "the installer's modules cannot be read";
    for (const char* library : kLoadedByTheInstaller) {
        SCOPED_TRACE(library);
        std::string found;
        for (const std::string& path : modules) {
            found = lstrcmpiA(FileName(path).c_str(), library) == 0 ? path : found;
        }
        EXPECT_FALSE(found.empty()) << "the installer no longer loads it: take it off the list";
        EXPECT_TRUE(found.empty() || planted::InSystemFolder(found)) << "loaded " << found;
        EXPECT_EQ(TryOpen(planted::RecordOf(downloads.File(library))), Access::Missing)
            << "the planted copy was loaded";
    }

    // Cancelled as a user leaves it, confirming the question that follows.
    ASSERT_TRUE(Press(wizard, IDCANCEL));
    HWND question = WaitNewDialog(k.pid(), {wizard});
    ASSERT_NE(question, nullptr) << "no question after Cancel";
    ASSERT_TRUE(Press(question, IDYES));
    EXPECT_EQ(WaitExit(k), release::Code(release::Exit::Cancelled));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 2) {
        gSetup = argv[1];
    }
    return RUN_ALL_TESTS();
}
