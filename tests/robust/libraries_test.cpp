// Libraries planted where a downloaded korvel.exe meets them: beside it, in
// the folder it starts in, and in the folder of a chosen firmware image, which
// the open-file dialog makes the current one. A library that the system's own
// DLLs ask for by name alone must come from the system folder, or not at all;
// the dialog's own library too, loaded when Load is first chosen.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "planted.h"
#include "scenario.h"

using namespace facts;
using namespace harness;

namespace {

// Names that no system library has, one for each folder, so that a search
// that stopped at one folder would still meet the next.
constexpr char kBesideProgram[] = "korvel-planted-beside.dll";
constexpr char kInWorkFolder[] = "korvel-planted-work.dll";
constexpr char kInImageFolder[] = "korvel-planted-image.dll";
// The dialog's library, planted beside the program under its own name.
constexpr char kDialogLibrary[] = "comdlg32.dll";

// A copy of korvel.exe in a folder of its own, as a zip unpacked among
// other downloads, started in another folder, with the planted libraries.
class PlantedLibraries : public ::testing::Test {
  protected:
    void SetUp() override {
        // A name of its own, so that the setting for it touches no other run.
        char name[64];
        std::snprintf(name, sizeof name, "korvel-planted-%lu.exe",
                      static_cast<unsigned long>(GetCurrentProcessId()));
        program = downloads.File(name);
        ASSERT_TRUE(CopyFileA((ProgramDir() + "\\" + kProgram).c_str(), program.c_str(), TRUE));
        for (auto [dir, library] :
             {std::pair<const TempDir*, const char*>{&downloads, kBesideProgram},
              {&downloads, kDialogLibrary},
              {&work, kInWorkFolder},
              {&images, kInImageFolder}}) {
            std::string copy = dir->File(library);
            ASSERT_TRUE(planted::Plant(copy)) << copy;
            copies.push_back(copy);
        }
        if (UnderWine()) {
            fileFirst = std::make_unique<DllOverrides>(
                name, std::vector<std::string>{kDialogLibrary}, planted::kFileFirst);
            ASSERT_TRUE(fileFirst->set);
        }
        ASSERT_TRUE(StartProgram(k, program, work.path));
    }

    // Looked up now, each of the planted names is not found and the dialog's
    // library comes from the system; no copy has ever been loaded.
    void ExpectOnlyTheSystemsLibraries(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            EXPECT_TRUE(planted::NotFound(k, name));
        }
        EXPECT_TRUE(planted::FromTheSystem(k, kDialogLibrary));
        for (const std::string& copy : copies) {
            EXPECT_EQ(TryOpen(planted::RecordOf(copy)), Access::Missing) << copy << " was loaded";
        }
    }

    TempDir downloads;
    TempDir work;
    TempDir images;
    std::string program;
    std::vector<std::string> copies;
    std::unique_ptr<DllOverrides> fileFirst;
    Korvel k;
};

TEST_F(PlantedLibraries, NoneIsFoundBesideTheProgramOrInTheFolderItStartsIn) {
    ASSERT_TRUE(planted::CurrentFolderIs(k, work.path, kDialogLibrary));
    ExpectOnlyTheSystemsLibraries({kBesideProgram, kInWorkFolder});
    EXPECT_TRUE(NoticeWorks(k));
    EXPECT_TRUE(ExitsWithZero(k));
}

TEST_F(PlantedLibraries, LoadOpensTheSystemsDialogAndTheImageFolderIsNotSearchedAfter) {
    std::string image = images.File("firmware.bin");
    WriteFile(image, "firmware");
    // The planted dialog library has no dialog: "FAILED." would follow.
    ASSERT_TRUE(Command(k, kLoad));
    HWND dialog = WaitNewDialog(k.pid());
    ASSERT_NE(dialog, nullptr) << "nothing came";
    ASSERT_TRUE(IsFileDialog(dialog))
        << "\"" << Text(dialog) << "\" came, not the open-file dialog";
    // Into the image's folder first, as a user goes there, then the file.
    ASSERT_TRUE(EnterFileName(dialog, images.path));
    ASSERT_TRUE(Settle(k));
    ASSERT_TRUE(IsWindow(dialog)) << "a folder's name opens the folder";
    ASSERT_TRUE(EnterFileName(dialog, std::string("firmware.bin")));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(Quiet(k));
    EXPECT_EQ(TryOpen(image), Access::SharingViolation) << "the chosen image is held";

    ASSERT_TRUE(planted::CurrentFolderIs(k, images.path, kDialogLibrary))
        << "the dialog moves it to the image's folder";
    ExpectOnlyTheSystemsLibraries({kInImageFolder, kBesideProgram, kInWorkFolder});
    EXPECT_TRUE(NoticeWorks(k));
    EXPECT_TRUE(ExitsWithZero(k));
}

}  // namespace
