// Modal windows opened inside each other's loops: stacked notices, Load
// commands that arrive while the dialog is open, and Exit from inside every
// kind of modal window the program shows.

#include <gtest/gtest.h>

#include "harness.h"
#include "robust.h"
#include "scenario.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

// Hundreds of notices must stack one inside the other. Under Wine the stack
// gave out at 800 to 900 nested notices (i686) and 1300 (x86_64): a burst of
// any size must stop well short of that and leave the program working. The
// guard is half the smaller limit, so that the stack keeps a margin as large
// as what the notices take.
constexpr size_t kHundreds = 200;
constexpr size_t kSafeDepth = 400;

struct BurstCase {
    size_t commands;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.commands << " notice commands";
}

class NoticeBurst : public ::testing::TestWithParam<BurstCase> {};

// Posts the burst, then Load: the dialog appears once every notice command
// has been handled, and it must still open at that depth. Stacking takes as
// long as the machine makes it (about 70 ms a notice under Wine, more under
// load): the wait goes on while notices keep coming. Gives the number of
// notices open once the dialog is on top, or fails.
::testing::AssertionResult Burst(const Korvel& k, size_t commands, HWND& dialog, size_t& open) {
    for (size_t i = 0; i < commands; ++i) {
        if (!Command(k, NoticeCommand(i))) {
            return ::testing::AssertionFailure() << "notice command " << i << " not posted";
        }
    }
    if (!Command(k, kLoad)) {
        return ::testing::AssertionFailure() << "the Load command was not posted";
    }
    dialog = nullptr;
    bool alive = true;
    WaitProgress(
        [&] {
            alive = IsAlive(k);
            for (HWND w : VisibleDialogs(k.pid())) {
                if (IsFileDialog(w)) {
                    dialog = w;
                }
            }
            return !alive || dialog;
        },
        [&] { return Notices(k.pid()).size(); });
    open = Notices(k.pid()).size();
    if (!alive) {
        return ::testing::AssertionFailure() << "the program ended during the burst";
    }
    if (!dialog) {
        return ::testing::AssertionFailure()
               << "the program stopped answering during the burst, at " << open << " notices";
    }
    return ::testing::AssertionSuccess();
}

TEST_P(NoticeBurst, StacksWithinASafeDepthAndTheProgramGoesOn) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    const size_t commands = GetParam().commands;
    HWND dialog = nullptr;
    size_t open = 0;
    ASSERT_TRUE(Burst(k, commands, dialog, open));
    EXPECT_GE(open, (std::min)(commands, kHundreds)) << "notices stack";
    EXPECT_LE(open, kSafeDepth);

    // The dialog and its "FAILED." box work at that depth.
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k, Notices(k.pid())));

    // Once all are closed, the same burst stacks as deep again.
    ASSERT_GE(DismissAll(k), 0);
    size_t again = 0;
    ASSERT_TRUE(Burst(k, commands, dialog, again));
    EXPECT_EQ(again, open);
    EXPECT_TRUE(ExitsWithZero(k)) << "from the deepest stack, the dialog on top";
}

std::string BurstName(const ::testing::TestParamInfo<BurstCase>& info) {
    return "Commands" + std::to_string(info.param.commands);
}

INSTANTIATE_TEST_SUITE_P(Notices,
                         NoticeBurst,
                         ::testing::Values(BurstCase{kHundreds}, BurstCase{10000}),
                         BurstName);

// Load commands posted while the dialog is open (the user cannot choose Load
// then: the main window is disabled) open no second dialog on top of it.
TEST(Dialog, LoadCommandsPostedWhileItIsOpenOpenNoSecond) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Command(k, kLoad));
    HWND dialog = WaitFileDialog(k);
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(Command(k, kLoad));
    }
    // Handled after the Load commands, inside the dialog's loop.
    ASSERT_TRUE(Command(k, kGpuSettings));
    HWND notice = WaitNewDialog(k.pid(), {dialog});
    ASSERT_TRUE(IsAlive(k));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(Text(notice), kNoticeCaption);
    size_t dialogs = 0;
    for (HWND w : VisibleDialogs(k.pid())) {
        dialogs += IsFileDialog(w) ? 1u : 0u;
    }
    EXPECT_EQ(dialogs, 1u);
    EXPECT_TRUE(ExitsWithZero(k));
}

// A modal state to be in when Exit arrives.
struct ModalCase {
    const char* name;
    int notices;      // opened first
    bool dialog;      // then the open-file dialog
    bool warning;     // with its warning for a missing file
    bool failed;      // or cancelled, with "FAILED." on show
    int noticesOver;  // then notices inside whatever is open
};

void PrintTo(const ModalCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitFrom : public ::testing::TestWithParam<ModalCase> {};

TEST_P(ExitFrom, ModalStateEndsTheProgramWithZero) {
    const ModalCase& c = GetParam();
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // Notices opened on top of whatever is open, counted as they come.
    auto openNotices = [&](int count) {
        size_t want = Notices(k.pid()).size() + static_cast<size_t>(count);
        for (int i = 0; i < count; ++i) {
            if (!Command(k, kInputSettings)) {
                return false;
            }
        }
        return WaitNotices(k, want);
    };
    ASSERT_TRUE(openNotices(c.notices));
    if (c.dialog) {
        ASSERT_TRUE(Command(k, kLoad));
        HWND dialog = WaitFileDialog(k);
        ASSERT_NE(dialog, nullptr);
        if (c.warning) {
            std::vector<HWND> known = VisibleDialogs(k.pid());
            ASSERT_TRUE(EnterFileName(dialog, dir.File("missing.bin")));
            ASSERT_NE(WaitNewDialog(k.pid(), known), nullptr);
        } else if (c.failed) {
            ASSERT_TRUE(Press(dialog, IDCANCEL));
            ASSERT_TRUE(WaitGone(dialog));
            HWND failed = WaitNewDialog(k.pid(), Notices(k.pid()));
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(Text(failed), kFailed);
        }
    }
    ASSERT_TRUE(openNotices(c.noticesOver));
    EXPECT_TRUE(ExitsWithZero(k));
}

INSTANTIATE_TEST_SUITE_P(
    Notices,
    ExitFrom,
    ::testing::Values(ModalCase{"OneNotice", 1, false, false, false, 0},
                      ModalCase{"HundredNotices", 100, false, false, false, 0},
                      ModalCase{"FileDialog", 0, true, false, false, 0},
                      ModalCase{"MissingFileWarning", 0, true, true, false, 0},
                      ModalCase{"FailedBox", 0, true, false, true, 0},
                      ModalCase{"NoticesOverTheDialog", 0, true, false, false, 50},
                      ModalCase{"DialogOverNotices", 50, true, false, false, 0},
                      ModalCase{"NoticesOverTheWarningOverNotices", 20, true, true, false, 20}),
    ByName());

}  // namespace
