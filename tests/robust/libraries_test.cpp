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

constexpr DWORD kNotFound = ERROR_MOD_NOT_FOUND;

// Says what a lookup found when it should have found nothing.
::testing::AssertionResult NotFound(const Korvel& k, const std::string& name) {
    probe::LookupReply reply = {};
    if (!Lookup(k, name, reply)) {
        return ::testing::AssertionFailure() << "the probe did not look " << name << " up";
    }
    if (reply.loaded) {
        return ::testing::AssertionFailure() << name << " was loaded from " << reply.path
                                             << " (current folder " << reply.current << ")";
    }
    if (reply.error != kNotFound) {
        return ::testing::AssertionFailure() << name << " failed with error " << reply.error;
    }
    return ::testing::AssertionSuccess();
}

// Says where a lookup found a library that must be the system's own.
::testing::AssertionResult FromTheSystem(const Korvel& k, const std::string& name) {
    probe::LookupReply reply = {};
    if (!Lookup(k, name, reply)) {
        return ::testing::AssertionFailure() << "the probe did not look " << name << " up";
    }
    if (!reply.loaded) {
        return ::testing::AssertionFailure() << name << " failed with error " << reply.error;
    }
    if (!planted::InSystemFolder(reply.path)) {
        return ::testing::AssertionFailure() << name << " was loaded from " << reply.path;
    }
    return ::testing::AssertionSuccess();
}

// Every lookup reports the program's current folder as well.
::testing::AssertionResult CurrentFolderIs(const Korvel& k, const std::string& folder) {
    probe::LookupReply reply = {};
    if (!Lookup(k, kDialogLibrary, reply)) {
        return ::testing::AssertionFailure() << "the probe did not answer";
    }
    if (lstrcmpiA(reply.current, folder.c_str()) != 0) {
        return ::testing::AssertionFailure() << "the current folder is " << reply.current;
    }
    return ::testing::AssertionSuccess();
}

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
            fileFirst = std::make_unique<planted::FileFirst>(
                name, std::vector<std::string>{kDialogLibrary});
            ASSERT_TRUE(fileFirst->set);
        }
        ASSERT_TRUE(Create(k, work.path, -1, 0, program));
        ASSERT_TRUE(WaitStarted(k));
    }

    // Looked up now, each of the planted names is not found and the dialog's
    // library comes from the system; no copy has ever been loaded.
    void ExpectOnlyTheSystemsLibraries(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            EXPECT_TRUE(NotFound(k, name));
        }
        EXPECT_TRUE(FromTheSystem(k, kDialogLibrary));
        for (const std::string& copy : copies) {
            EXPECT_EQ(TryOpen(planted::RecordOf(copy)), Access::Missing) << copy << " was loaded";
        }
    }

    TempDir downloads;
    TempDir work;
    TempDir images;
    std::string program;
    std::vector<std::string> copies;
    std::unique_ptr<planted::FileFirst> fileFirst;
    Korvel k;
};

TEST_F(PlantedLibraries, NoneIsFoundBesideTheProgramOrInTheFolderItStartsIn) {
    ASSERT_TRUE(CurrentFolderIs(k, work.path));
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

    ASSERT_TRUE(CurrentFolderIs(k, images.path)) << "the dialog moves it to the image's folder";
    ExpectOnlyTheSystemsLibraries({kInImageFolder, kBesideProgram, kInWorkFolder});
    EXPECT_TRUE(NoticeWorks(k));
    EXPECT_TRUE(ExitsWithZero(k));
}

}  // namespace
