// Choosing a firmware image in the open-file dialog, and what is held open.

#include <gtest/gtest.h>

#include "harness.h"
#include "scenario.h"

using namespace harness;
using namespace facts;

namespace {

class Firmware : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Start(k, work.path)); }

    // Every test ends the program by Exit, here or by Exit() itself: a program
    // that has ended on its own before fails, whatever code it ended with.
    void TearDown() override {
        if (k.pi.hProcess && !exited) {
            EXPECT_TRUE(ExitsWithZero(k));
        }
    }

    void Exit() {
        exited = true;
        EXPECT_TRUE(ExitsWithZero(k));
    }

    std::string MakeImage(const std::string& name) {
        std::string path = images.File(name);
        WriteFile(path, "firmware");
        return path;
    }

    HWND OpenDialog() {
        if (!Command(k, kLoad)) {
            ADD_FAILURE() << "the Load command was not posted";
            return nullptr;
        }
        HWND dialog = WaitFileDialog(k);
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_FALSE(IsWindowEnabled(k.main)) << "the dialog is modal to the main window";
        }
        return dialog;
    }

    // Confirms `path` and waits until the dialog has gone.
    void Confirm(const std::string& path) {
        HWND dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(EnterFileName(dialog, path));
        ASSERT_TRUE(WaitGone(dialog));
    }

    // Confirms `path` and waits until the program has handled the choice:
    // the file is opened after the dialog has gone, and a look at it from
    // here meanwhile would make that exclusive open fail.
    void Choose(const std::string& path) {
        ASSERT_NO_FATAL_FAILURE(Confirm(path));
        ASSERT_TRUE(Quiet(k));
    }

    TempDir work;
    TempDir images;
    Korvel k;
    bool exited = false;
};

TEST_F(Firmware, ConfirmedFileIsHeldOpenSharedWithNobodyAndNothingIsShown) {
    std::string image = MakeImage("image.bin");
    Choose(image);
    EXPECT_TRUE(SharedWithNobody(image));
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty());
    EXPECT_TRUE(IsWindowVisible(k.main));

    Exit();
    EXPECT_EQ(TryOpen(image), Access::Free) << "the process end releases the image";
}

TEST_F(Firmware, CancelShowsFailedOwnedByTheMainWindow) {
    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    ASSERT_TRUE(Quiet(k));
}

TEST_F(Firmware, DialogLibraryIsLoadedOnFirstUseOnly) {
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_FALSE(report.dialogLibraryLoaded) << "start-up does not pay for the dialog";

    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_TRUE(report.dialogLibraryLoaded);
}

TEST_F(Firmware, NameOfMissingFileKeepsTheDialogOpenWithAWarning) {
    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(EnterFileName(dialog, images.File("missing.bin")));

    HWND warning = WaitNewDialog(k.pid(), {dialog});
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(GetWindow(warning, GW_OWNER), dialog) << "the dialog's own warning";
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(Press(warning, IDOK));
    ASSERT_TRUE(WaitGone(warning));
    EXPECT_TRUE(IsWindowVisible(dialog)) << "still in the dialog";

    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
}

struct LengthCase {
    size_t length;
    bool opened;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

std::string LengthName(const ::testing::TestParamInfo<LengthCase>& info) {
    return "Bytes" + std::to_string(info.param.length);
}

class PathLength : public Firmware, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PathLength, FitsTheBufferOnlyWithRoomForItsZero) {
    // A name that makes the whole path exactly the length under test.
    std::string prefix = images.path + "\\";
    size_t length = GetParam().length;
    ASSERT_LT(prefix.size() + 8, length);
    std::string name(length - prefix.size() - 4, 'f');
    std::string image = MakeImage(name + ".bin");
    ASSERT_EQ(image.size(), length);
    // Held before, to see what the choice does to it.
    std::string held = MakeImage("held.bin");
    Choose(held);
    ASSERT_EQ(TryOpen(held), Access::SharingViolation);

    if (GetParam().opened) {
        Choose(image);
        EXPECT_EQ(TryOpen(image), Access::SharingViolation);
        EXPECT_EQ(TryOpen(held), Access::Free) << "the earlier image is let go";
    } else {
        Confirm(image);
        ASSERT_TRUE(FailedBox(k));
        EXPECT_EQ(TryOpen(image), Access::Free);
        EXPECT_EQ(TryOpen(held), Access::SharingViolation) << "the failed dialog keeps it";
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware,
                         PathLength,
                         ::testing::Values(LengthCase{kPathBuffer - 1, true},
                                           LengthCase{kPathBuffer, false},
                                           LengthCase{230, false}),
                         LengthName);

TEST_F(Firmware, ChoosingTheSameFileAgainHoldsItAndANewChoiceReleasesIt) {
    std::string first = MakeImage("first.bin");
    std::string second = MakeImage("second.bin");

    Choose(first);
    ASSERT_EQ(TryOpen(first), Access::SharingViolation);
    Choose(first);
    EXPECT_EQ(TryOpen(first), Access::SharingViolation) << "held after the second choice";
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty()) << "silently";

    Choose(second);
    EXPECT_EQ(TryOpen(first), Access::Free) << "the earlier image is let go";
    EXPECT_EQ(TryOpen(second), Access::SharingViolation);
}

TEST_F(Firmware, CancelledDialogKeepsTheHeldImage) {
    std::string image = MakeImage("image.bin");
    Choose(image);
    ASSERT_EQ(TryOpen(image), Access::SharingViolation);

    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    EXPECT_EQ(TryOpen(image), Access::SharingViolation);
}

TEST_F(Firmware, FailedOpenIsSilentAndLeavesNothingHeld) {
    std::string held = MakeImage("held.bin");
    std::string locked = MakeImage("locked.bin");
    Choose(held);
    ASSERT_EQ(TryOpen(held), Access::SharingViolation);

    // Another program holds the next choice open with no sharing.
    HANDLE other = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Choose(locked);
    EXPECT_EQ(TryOpen(held), Access::Free);
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty()) << "no message for a failed open";
    CloseHandle(other);
    EXPECT_EQ(TryOpen(locked), Access::Free) << "korvel holds nothing now";
    EXPECT_TRUE(IsAlive(k));
}

}  // namespace
