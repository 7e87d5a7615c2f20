// The program writes no file: a run through every command and every way out
// of the firmware dialog leaves its working directory, and the folder of the
// images it opened, as they were.

#include <gtest/gtest.h>

#include "harness.h"
#include "scenario.h"
#include "snapshot.h"

using namespace facts;
using namespace harness;

namespace {

TEST(Files, ARunThroughEveryCommandAndDialogWritesNothing) {
    TempDir work;
    TempDir images;
    WriteIcon(work.File(kIconFile), {{16, RGB(1, 2, 3)}, {32, RGB(4, 5, 6)}});
    std::string image = images.File("image.bin");
    WriteFile(image, "firmware");
    Snapshot workBefore = Take(work.path);
    Snapshot imagesBefore = Take(images.path);

    Korvel k;
    ASSERT_TRUE(Start(k, work.path));
    // Every menu command in menu order, Exit last.
    for (WORD id : kMenuOrder) {
        if (id == kExit) {
            continue;
        }
        SCOPED_TRACE(::testing::Message() << "command " << id);
        ASSERT_TRUE(Command(k, id));
        ASSERT_GE(DismissAll(k), 0);
    }
    // The dialog confirmed, refused and cancelled.
    ASSERT_TRUE(Choose(k, image));
    ASSERT_TRUE(WaitAccess(image, Access::SharingViolation));
    ASSERT_TRUE(Command(k, kLoad));
    HWND dialog = WaitFileDialog(k);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(EnterFileName(dialog, images.File("missing.bin")));
    ASSERT_NE(WaitNewDialog(k.pid(), {dialog}), nullptr);
    ASSERT_EQ(DismissAll(k), 3) << "the warning, the dialog and FAILED.";
    // The dialog has made the images' folder the current directory.
    ASSERT_TRUE(Choose(k, image));
    ASSERT_TRUE(Quiet(k));
    EXPECT_TRUE(ExitsWithZero(k));

    EXPECT_EQ(Differences(workBefore, Take(work.path)), "");
    EXPECT_EQ(Differences(imagesBefore, Take(images.path)), "");
}

}  // namespace
