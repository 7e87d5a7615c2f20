// Platform operations made to fail inside the real korvel.exe, one row of
// faults at a time, from before the program's entry point: what the
// user then meets, and that nothing crashes. Last, the dialog's library
// refused by Wine's own loader.

#include <gtest/gtest.h>

#include <cderr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults.h"
#include "harness.h"
#include "planted.h"
#include "scenario.h"
#include "snapshot.h"

using namespace facts;
using namespace harness;

namespace {

// What must follow the faults.
enum class Then {
    EndsAtOnce,       // exit code 0 at once; the watched calls are never made
    Works,            // the window is up and every command works
    Closes,           // the window is up and answers; closing it gives 0
    KeepsClassIcons,  // no big icon is set; all works
    NoticesGoOn,      // hundreds of failed notices, then a real one opens
    LoadWorksAgain,   // the failed "FAILED." box, then Load and its box work
    FailedBox,        // Load shows "FAILED." every time, no dialog
    FailedKeepsHeld,  // an image chosen first; then as FailedBox, and it stays held
    FailedAfterName,  // an image chosen first; then a name confirmed in the dialog
                      // gives "FAILED.", and the first image stays held
    SilentOpen,       // the failed open says nothing and holds nothing; the next works
    GoneBeforeOpen,   // an image chosen first; the next, removed just before its open,
                      // is not made again, nothing is held or shown, nothing written
    SkipsWorkFolder,  // all works, and a library in the working folder is not found
};

struct FaultCase {
    const char* name;
    std::vector<faults::Fault> faults;
    Then then;
    DWORD dialogError = 0;  // the extended error the real dialog gave
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kFailedNotices = 300;  // beyond the bound on open notices
constexpr int kEveryTime = 3;
// A library that only the working folder holds.
constexpr char kPlanted[] = "korvel-planted-work.dll";

const FaultCase kCases[] = {
    {"RegisterMainClass",
     {Fault("RegisterClassExA", kMainClass), Watch("RegisterClassExA", kSecondaryClass),
      Watch("CreateWindowExA")},
     Then::EndsAtOnce},
    {"RegisterSecondaryClass",
     {Fault("RegisterClassExA", kSecondaryClass), Watch("CreateWindowExA")},
     Then::EndsAtOnce},
    {"CreateMainWindow",
     {Fault("CreateWindowExA", kMainClass), Watch("CreateWindowExA", kSecondaryClass)},
     Then::EndsAtOnce},
    {"CreateSecondaryWindow", {Fault("CreateWindowExA", kSecondaryClass)}, Then::Works},
    {"LoadIcon", {Fault("LoadIconA")}, Then::Works},
    {"LoadCursor", {Fault("LoadCursorA")}, Then::Works},
    {"CreateMenu", {Fault("CreateMenu")}, Then::Closes},
    {"CreatePopupMenu", {Fault("CreatePopupMenu")}, Then::Closes},
    {"AppendMenu", {Fault("AppendMenuA")}, Then::Closes},
    {"SetMenu", {Fault("SetMenu")}, Then::Closes},
    {"LoadImage", {Fault("LoadImageA", kIconFile)}, Then::KeepsClassIcons},
    {"NoticeBox", {Fault("MessageBoxA", kNoticeText, 1, kFailedNotices)}, Then::NoticesGoOn},
    {"FailedBox", {Fault("MessageBoxA", kFailed, 1, 1)}, Then::LoadWorksAgain},
    // From the second dialog on: the first chooses the image that must stay held.
    {"DialogStructSize",
     {Fault("GetOpenFileNameA", "", 2, 0, CDERR_STRUCTSIZE)},
     Then::FailedKeepsHeld,
     CDERR_STRUCTSIZE},
    {"DialogBufferTooSmall",
     {Fault("GetOpenFileNameA", "", 2, 0, FNERR_BUFFERTOOSMALL)},
     Then::FailedAfterName,
     FNERR_BUFFERTOOSMALL},
    {"DialogAnswersTwo", {Fault("GetOpenFileNameA", "", 2, 0, 0, 2)}, Then::FailedAfterName},
    {"DialogAnswersMinusOne", {Fault("GetOpenFileNameA", "", 2, 0, 0, -1)}, Then::FailedAfterName},
    // A confirmation whose path fills the buffer, with no zero byte in it.
    {"DialogPathWithoutEnd",
     {Acting(faults::Act::FillBuffer, "GetOpenFileNameA", "", 2)},
     Then::FailedAfterName},
    {"ImageGoneBeforeTheOpen",
     {Acting(faults::Act::RemoveFirst, "CreateFileA", "", 2, 1)},
     Then::GoneBeforeOpen},
    {"OpenNotFound", {Fault("CreateFileA", "", 2, 1, ERROR_FILE_NOT_FOUND)}, Then::SilentOpen},
    {"OpenAccessDenied", {Fault("CreateFileA", "", 2, 1, ERROR_ACCESS_DENIED)}, Then::SilentOpen},
    {"OpenSharingViolation",
     {Fault("CreateFileA", "", 2, 1, ERROR_SHARING_VIOLATION)},
     Then::SilentOpen},
    {"OpenOutOfMemory",
     {Fault("CreateFileA", "", 2, 1, ERROR_NOT_ENOUGH_MEMORY)},
     Then::SilentOpen},
    {"DialogLibraryMissing",
     {Fault("LoadLibraryA", "comdlg32.dll", 1, 0, ERROR_MOD_NOT_FOUND)},
     Then::FailedBox},
    {"DialogFunctionMissing",
     {Fault("GetProcAddress", "GetOpenFileNameA", 1, 0, ERROR_PROC_NOT_FOUND)},
     Then::FailedBox},
    // As on Windows 7 without its update.
    {"LibrarySearchCallMissing",
     {Fault("GetProcAddress", "SetDefaultDllDirectories", 1, 0, ERROR_PROC_NOT_FOUND)},
     Then::SkipsWorkFolder},
};

class PlatformFault : public ::testing::TestWithParam<FaultCase> {
  protected:
    std::string MakeImage(const std::string& name) {
        std::string path = images.File(name);
        WriteFile(path, "firmware");
        return path;
    }

    // An image chosen and held, to see what the faults do to it.
    void Hold(const std::string& image) {
        ASSERT_TRUE(Choose(k, image));
        ASSERT_EQ(TryOpen(image), Access::SharingViolation);
    }

    // The Load command, and `image` confirmed in its dialog.
    void Confirm(const std::string& image) {
        ASSERT_TRUE(Command(k, kLoad));
        HWND dialog = WaitFileDialog(k);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(EnterFileName(dialog, image));
        ASSERT_TRUE(WaitGone(dialog));
    }

    TempDir work;
    TempDir images;
    Korvel k;
    FaultPlan plan;
};

std::string Hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// Waits for the process to end. A crash ends it with the exception's code
// (0xc0000005, say): not 0.
::testing::AssertionResult EndedWithZero(Korvel& k) {
    DWORD code = WaitExit(k);
    if (code == STILL_ACTIVE) {
        return ::testing::AssertionFailure() << "still running";
    }
    if (code != 0) {
        return ::testing::AssertionFailure() << "ended with code " << Hex(code);
    }
    return ::testing::AssertionSuccess();
}

// Every command of both menus as the user chooses them: notices open and
// close, the dialog opens and a cancel gives "FAILED.", the rest do nothing.
void EveryCommandWorks(const Korvel& k) {
    for (WORD id : kNoticeCommands) {
        SCOPED_TRACE(::testing::Message() << "command " << id);
        ASSERT_TRUE(Command(k, id));
        HWND notice = WaitNewDialog(k.pid());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(Text(notice), kNoticeCaption);
        ASSERT_TRUE(Press(notice, IDOK));
        ASSERT_TRUE(WaitGone(notice));
    }
    for (WORD id : kIdleCommands) {
        ASSERT_TRUE(Command(k, id));
    }
    ASSERT_TRUE(Quiet(k)) << "commands without action";
    ASSERT_TRUE(Command(k, kLoad));
    HWND dialog = WaitFileDialog(k);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    EXPECT_TRUE(FailedBox(k));
}

TEST_P(PlatformFault, FollowsAsPromised) {
    const FaultCase& c = GetParam();
    WriteIcon(work.File(kIconFile), {{32, RGB(0, 200, 0)}});
    ASSERT_TRUE(StartWithFaults(k, work.path, c.faults, plan));
    faults::Shared& seen = *plan.shared;

    switch (c.then) {
        case Then::EndsAtOnce:
            EXPECT_TRUE(EndedWithZero(k));
            for (const faults::Fault& f : seen.faults) {
                if (f.operation[0] != '\0' && f.first == 0) {
                    EXPECT_EQ(f.calls, 0)
                        << f.operation << " \"" << f.match << "\" after the fault";
                }
            }
            break;
        case Then::Works:
            ASSERT_TRUE(WaitStarted(k));
            EveryCommandWorks(k);
            break;
        case Then::Closes:
            ASSERT_TRUE(WaitStarted(k));
            EXPECT_TRUE(IsWindowVisible(k.main));
            ASSERT_TRUE(Quiet(k));
            PostMessageA(k.main, WM_CLOSE, 0, 0);
            EXPECT_TRUE(EndedWithZero(k));
            break;
        case Then::KeepsClassIcons: {
            ASSERT_TRUE(WaitStarted(k));
            probe::InspectReply report = {};
            ASSERT_TRUE(Inspect(k, report));
            EXPECT_FALSE(report.bigIcon.present) << "no icon was sent for korvel.ico";
            EXPECT_TRUE(report.mainClass.iconIsStock);
            EveryCommandWorks(k);
            break;
        }
        case Then::NoticesGoOn: {
            ASSERT_TRUE(WaitStarted(k));
            for (int i = 0; i < kFailedNotices; ++i) {
                ASSERT_TRUE(Command(k, NoticeCommand(static_cast<size_t>(i))));
            }
            ASSERT_TRUE(Command(k, kGpuSettings));
            HWND notice = WaitNewDialog(k.pid());
            ASSERT_NE(notice, nullptr) << "a notice after the failed ones";
            EXPECT_EQ(Text(notice), kNoticeCaption);
            ASSERT_TRUE(Press(notice, IDOK));
            ASSERT_TRUE(WaitGone(notice));
            EXPECT_EQ(seen.faults[0].failed, kFailedNotices) << "every notice command asked";
            break;
        }
        case Then::LoadWorksAgain:
            ASSERT_TRUE(WaitStarted(k));
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(::testing::Message() << "Load " << i + 1);
                ASSERT_TRUE(Command(k, kLoad));
                HWND dialog = WaitFileDialog(k);
                ASSERT_NE(dialog, nullptr);
                ASSERT_TRUE(Press(dialog, IDCANCEL));
                ASSERT_TRUE(WaitGone(dialog));
                if (i == 0) {
                    ASSERT_TRUE(Quiet(k)) << "the failed box shows nothing";
                } else {
                    EXPECT_TRUE(FailedBox(k));
                }
            }
            break;
        case Then::FailedBox:
            ASSERT_TRUE(WaitStarted(k));
            for (int i = 0; i < kEveryTime; ++i) {
                SCOPED_TRACE(::testing::Message() << "Load " << i + 1);
                ASSERT_TRUE(Command(k, kLoad));
                ASSERT_TRUE(FailedBox(k));
            }
            break;
        case Then::FailedKeepsHeld: {
            ASSERT_TRUE(WaitStarted(k));
            std::string held = MakeImage("held.bin");
            ASSERT_NO_FATAL_FAILURE(Hold(held));
            for (int i = 0; i < kEveryTime; ++i) {
                SCOPED_TRACE(::testing::Message() << "Load " << i + 2);
                ASSERT_TRUE(Command(k, kLoad));
                ASSERT_TRUE(FailedBox(k));
                EXPECT_EQ(TryOpen(held), Access::SharingViolation)
                    << "the failed dialog let the held image go";
            }
            break;
        }
        case Then::FailedAfterName: {
            ASSERT_TRUE(WaitStarted(k));
            std::string held = MakeImage("held.bin");
            std::string image = MakeImage("image.bin");
            ASSERT_NO_FATAL_FAILURE(Hold(held));
            ASSERT_NO_FATAL_FAILURE(Confirm(image));
            EXPECT_TRUE(FailedBox(k));
            ASSERT_TRUE(Quiet(k));
            EXPECT_EQ(TryOpen(image), Access::Free) << "nothing new is held";
            EXPECT_EQ(TryOpen(held), Access::SharingViolation)
                << "the failed dialog let the held image go";
            break;
        }
        case Then::SilentOpen: {
            ASSERT_TRUE(WaitStarted(k));
            std::string held = MakeImage("held.bin");
            std::string next = MakeImage("next.bin");
            ASSERT_NO_FATAL_FAILURE(Hold(held));
            ASSERT_NO_FATAL_FAILURE(Confirm(next));
            EXPECT_TRUE(Quiet(k)) << "the open that fails is silent";
            EXPECT_EQ(TryOpen(held), Access::Free) << "the earlier image is let go";
            EXPECT_EQ(TryOpen(next), Access::Free) << "nothing is held";
            ASSERT_TRUE(Choose(k, next));
            EXPECT_EQ(TryOpen(next), Access::SharingViolation) << "the next choice works";
            break;
        }
        case Then::GoneBeforeOpen: {
            ASSERT_TRUE(WaitStarted(k));
            std::string held = MakeImage("held.bin");
            std::string gone = MakeImage("gone.bin");
            ASSERT_NO_FATAL_FAILURE(Hold(held));
            Snapshot before = Take(images.path);
            before.erase("gone.bin");
            ASSERT_NO_FATAL_FAILURE(Confirm(gone));
            EXPECT_TRUE(Quiet(k)) << "the open that finds no file is silent";
            EXPECT_EQ(TryOpen(gone), Access::Missing) << "the image that went was made again";
            EXPECT_EQ(TryOpen(held), Access::Free) << "the earlier image is let go";
            EXPECT_EQ(Differences(before, Take(images.path)), "")
                << "written into the image's folder";
            break;
        }
        case Then::SkipsWorkFolder: {
            ASSERT_TRUE(WaitStarted(k));
            std::string copy = work.File(kPlanted);
            ASSERT_TRUE(planted::Plant(copy));
            // Before any dialog, which may start in another folder and stay there.
            ASSERT_TRUE(planted::CurrentFolderIs(k, work.path, kPlanted));
            EXPECT_TRUE(planted::NotFound(k, kPlanted));
            EXPECT_EQ(TryOpen(planted::RecordOf(copy)), Access::Missing) << "the copy was loaded";
            EveryCommandWorks(k);
            break;
        }
    }

    for (const faults::Fault& f : seen.faults) {
        if (f.operation[0] != '\0' && f.first > 0) {
            EXPECT_TRUE(f.placed) << f.operation;
            EXPECT_GT(f.failed, 0) << f.operation << " \"" << f.match << "\" never failed";
        }
    }
    if (c.dialogError) {
        EXPECT_EQ(seen.faults[0].dialogError, c.dialogError) << "the kind of dialog error";
    }
    if (c.then != Then::EndsAtOnce && c.then != Then::Closes) {
        EXPECT_TRUE(NoticeWorks(k));
        EXPECT_TRUE(ExitsWithZero(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PlatformFault, ::testing::ValuesIn(kCases), ByName());

// Wine's own loader refusing the dialog's library: a DLL override that
// disables comdlg32 for one program name, removed again with the record.
TEST(DialogLibrary, DisabledForTheProgramGivesFailedEveryTime) {
    if (!UnderWine()) {
        GTEST_SKIP() << "disables a system library for one program the way only Wine can";
    }
    TempDir work;
    // A name of its own, so that parallel runs and the other width are unaffected.
    char name[64];
    std::snprintf(name, sizeof name, "korvel-nodialog-%lu.exe",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    std::string copy = work.File(name);
    ASSERT_TRUE(CopyFileA((ProgramDir() + "\\" + kProgram).c_str(), copy.c_str(), TRUE));
    DllOverrides disabled(name, {"comdlg32"}, "");
    ASSERT_TRUE(disabled.set);

    Korvel k;
    ASSERT_TRUE(StartProgram(k, copy, work.path));
    for (int i = 0; i < kEveryTime; ++i) {
        SCOPED_TRACE(::testing::Message() << "Load " << i + 1);
        ASSERT_TRUE(Command(k, kLoad));
        ASSERT_TRUE(FailedBox(k));
    }
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_FALSE(report.dialogLibraryLoaded) << "Wine refused the library";
    EXPECT_TRUE(NoticeWorks(k));
    EXPECT_TRUE(ExitsWithZero(k));
}

}  // namespace
