// The menu bar, the commands it sends and what each one does.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "harness.h"
#include "scenario.h"

using namespace harness;
using namespace facts;

namespace {

// What the menus must be, spelt out here rather than taken from the facts
// header: this is the test that a wrong label or identifier fails.
struct ExpectedItem {
    // The ampersand marks the mnemonic letter and is part of the text compared, so a label with
    // the right words but another mnemonic fails.
    const char* label;
    // Zero is a real identifier here, the one Exit carries, so it cannot stand for "no
    // identifier".
    UINT id;
};

// Rows stand in menu order, because ExpectPopup pairs row i with child i; the identifiers follow
// no order of their own. The caller passes the number of rows as a plain 7, so a row added or
// removed here needs that number changed too.
const ExpectedItem kFile[] = {
    {"L&oad BIOS/firmware image", 2},
    {"R&un full (firmware, LLE, all hardware)", 8},
    {"U&se HLE only (less accurate)", 17},
    {"F&ull boot-up configuration", 18},
    {"S&ave state", 19},
    {"L&oad state", 20},
    {"E&xit", 0},
};

// The order is again by position: identifiers 3, 6, 7 and then 4. The last label has no ampersand,
// so that item has no mnemonic.
const ExpectedItem kSystem[] = {
    {"&GPU settings", 3},
    {"&MediaCon settings", 6},
    {"&Jaguar settings", 7},
    {"&Memory settings", 4},
    {"&Input settings", 5},
    {"&Sound settings", 9},
    {"Other hardware settings", 16},
};

// A fatal assertion in here leaves only this helper. If the File popup has the wrong number of
// items, the caller still goes on to check the System popup.
void ExpectPopup(const probe::PopupReport& popup,
                 const char* label,
                 const ExpectedItem* items,
                 int count) {
    SCOPED_TRACE(label);
    EXPECT_STREQ(popup.item.text, label);
    EXPECT_TRUE(popup.item.hasSubmenu);
    // MFT_STRING and MFS_ENABLED are both zero, so these equalities demand that no type or state
    // bit is set at all: a separator, a grayed or a checked entry fails.
    EXPECT_EQ(popup.item.type, static_cast<UINT>(MFT_STRING));
    EXPECT_EQ(popup.item.state, static_cast<UINT>(MFS_ENABLED));
    // This has to be fatal: the loop below reads both arrays up to count, and a popup with fewer
    // items would be compared against entries it does not have.
    ASSERT_EQ(popup.count, count);
    for (int i = 0; i < count; ++i) {
        const probe::ItemReport& item = popup.children[i];
        SCOPED_TRACE(items[i].label);
        EXPECT_STREQ(item.text, items[i].label) << "position " << i + 1;
        EXPECT_EQ(item.id, items[i].id);
        EXPECT_EQ(item.type, static_cast<UINT>(MFT_STRING)) << "a plain string item";
        EXPECT_EQ(item.state, static_cast<UINT>(MFS_ENABLED)) << "enabled, unchecked";
        EXPECT_FALSE(item.hasSubmenu);
    }
}

TEST(Menu, BarHoldsFileAndSystemWithEveryItemInOrder) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));

    // Both checks are fatal because popups 0 and 1 are read right after them.
    ASSERT_TRUE(report.menu.present);
    ASSERT_EQ(report.menu.count, 2);
    ExpectPopup(report.menu.popups[0], "&File", kFile, 7);
    ExpectPopup(report.menu.popups[1], "&System", kSystem, 7);

    EXPECT_TRUE(ExitsWithZero(k));
}

// The box must be a live window, which callers make sure of first. Only non-fatal expectations are
// used, so a wrong caption or button does not keep the caller from going on to close the notice or
// end the program.
void ExpectNotice(const Korvel& k, HWND box) {
    MessageBoxView view = ReadMessageBox(box);
    EXPECT_EQ(view.caption, kNoticeCaption);
    EXPECT_EQ(view.text, kNoticeText);
    // The whole list is compared, so an additional button fails as surely as a missing or renamed
    // one.
    EXPECT_EQ(view.buttons, std::vector<std::string>{kOk});
    EXPECT_EQ(view.buttonIds, std::vector<int>{IDOK});
    EXPECT_FALSE(view.hasIcon);
    EXPECT_EQ(view.owner, nullptr) << "a notice has no owner";
    EXPECT_TRUE(IsWindowEnabled(k.main)) << "the main window stays usable";
}

class NoticeCommand : public ::testing::TestWithParam<WORD> {};

// Runs once for each notice command: the notice is checked while open, then dismissed, and the
// main window must still be alive, visible and able to answer another command.
TEST_P(NoticeCommand, ShowsNoticeAndLeavesTheWindowUsable) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // The high word and lParam are not looked at.
    ASSERT_TRUE(Command(k, GetParam(), 0x1234, 0x5678));
    HWND box = WaitNewDialog(k.pid());
    ASSERT_NE(box, nullptr);
    ExpectNotice(k, box);

    ASSERT_TRUE(Press(box, IDOK));
    // The checks that follow are about the state after the notice, so its closing is waited for
    // and not assumed from the button press.
    ASSERT_TRUE(WaitGone(box));
    EXPECT_TRUE(IsAlive(k));
    EXPECT_TRUE(IsWindowVisible(k.main));
    ASSERT_TRUE(NoticeWorks(k)) << "the main window still answers commands";

    EXPECT_TRUE(ExitsWithZero(k));
}

// GoogleTest needs a unique name of letters and digits for each parameter; command 3 becomes
// "Id3".
std::string IdName(const ::testing::TestParamInfo<WORD>& info) {
    return "Id" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Menu, NoticeCommand, ::testing::ValuesIn(kNoticeCommands), IdName);

TEST(Menu, CommandsWithoutActionOpenNoWindow) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // Counted once start-up has been handled to its end (see the storm test).
    ASSERT_TRUE(Quiet(k));
    // No class name is given, so a new window of whatever class would show up in the later list.
    std::vector<HWND> before = Windows(k.pid());

    // The seven menu commands without an action, and identifiers no item carries.
    for (WORD id : kIdleCommands) {
        ASSERT_TRUE(Command(k, id));
    }
    for (WORD id : kUnusedIds) {
        ASSERT_TRUE(Command(k, id));
    }
    ASSERT_TRUE(Quiet(k));  // everything posted before has been handled, and nothing shown

    std::vector<HWND> after = Windows(k.pid());
    // Only which handles exist matters, not the order they are listed in, so both lists are sorted
    // before they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // The secondary window already exists while hidden, so showing it would not change the list of
    // handles. Its visibility needs a check of its own.
    EXPECT_FALSE(IsWindowVisible(k.secondary));
    EXPECT_TRUE(IsAlive(k));

    EXPECT_TRUE(ExitsWithZero(k));
}

// What a command must leave as it was, as a user would see it change.
struct Seen {
    std::string title;
    // Also false when the inspection failed or the pixels could not be read, not just when the
    // window has no icon.
    bool iconPresent = false;
    // Width times height pixels, so 1024 values for a 32 by 32 icon; empty when iconPresent is
    // false.
    std::vector<DWORD> icon;
};

// A failed inspection is not reported, it only leaves the icon part empty. Callers must therefore
// check iconPresent once before they trust a comparison of two results.
Seen Look(const Korvel& k) {
    Seen seen;
    seen.title = Text(k.main);
    probe::InspectReply report = {};
    if (Inspect(k, report) && report.bigIcon.present && report.bigIcon.pixelsRead) {
        seen.iconPresent = true;
        const DWORD* pixels = report.bigIcon.pixels;
        seen.icon.assign(pixels, pixels + report.bigIcon.width * report.bigIcon.height);
    }
    return seen;
}

// Every command but Load and Exit, with an image held and the window icon set:
// the notices show and close, the others do nothing, and none lets the image
// go or touches the title or the icon.
TEST(Menu, CommandsLeaveTheHeldImageTitleAndIconAsTheyWere) {
    // The icon goes into the working directory and the image into another one. Locals are
    // destroyed in reverse order, so k goes before the directories it uses.
    TempDir dir;
    TempDir images;
    WriteIcon(dir.File(kIconFile), {{32, RGB(0, 160, 0)}});
    std::string image = images.File("image.bin");
    WriteFile(image, "firmware");
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Choose(k, image));
    // Shows that the image is held before the first command; without this the checks in the loop
    // would have no starting point.
    ASSERT_TRUE(SharedWithNobody(image));
    Seen before = Look(k);
    ASSERT_EQ(before.title, kTitle);
    // Without an icon both snapshots would be empty, and the comparison in the loop would pass
    // having compared nothing.
    ASSERT_TRUE(before.iconPresent) << "the icon from " << kIconFile;

    std::vector<WORD> ids(std::begin(kIdleCommands), std::end(kIdleCommands));
    ids.insert(ids.end(), std::begin(kUnusedIds), std::end(kUnusedIds));
    ids.insert(ids.end(), std::begin(kNoticeCommands), std::end(kNoticeCommands));
    for (WORD id : ids) {
        SCOPED_TRACE(::testing::Message() << "command " << id);
        ASSERT_TRUE(Command(k, id));
        // Only these commands open a box. It must be gone before the next round, because
        // WaitNewDialog is given no list of boxes to leave out.
        if (std::find(std::begin(kNoticeCommands), std::end(kNoticeCommands), id) !=
            std::end(kNoticeCommands)) {
            HWND box = WaitNewDialog(k.pid());
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(Press(box, IDOK));
            ASSERT_TRUE(WaitGone(box));
        }
        // The command must have been handled before the state is looked at, or a change it makes
        // could come after the checks.
        ASSERT_TRUE(Quiet(k));
        EXPECT_EQ(TryOpen(image), Access::SharingViolation) << "the held image was let go";
        Seen after = Look(k);
        EXPECT_EQ(after.title, before.title) << "the title changed";
        EXPECT_EQ(after.iconPresent, before.iconPresent) << "the window icon went";
        // Compared inside EXPECT_TRUE, so a failure prints the message and not the pixel values.
        EXPECT_TRUE(after.icon == before.icon) << "the window icon changed";
    }
    EXPECT_TRUE(SharedWithNobody(image));
    EXPECT_TRUE(ExitsWithZero(k));
}

// Neither box is dismissed, so the program has to end from inside two nested message loops.
TEST(Menu, TwoNoticesStackAndExitDuringThemEndsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Command(k, kGpuSettings));
    HWND first = WaitNewDialog(k.pid());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(Command(k, kMediaConSettings));  // handled inside the first notice's loop
    // The first box is still open and is passed as known, so that it cannot be taken for the
    // second one.
    HWND second = WaitNewDialog(k.pid(), {first});
    ASSERT_NE(second, nullptr);
    ExpectNotice(k, second);
    EXPECT_TRUE(IsWindowVisible(first));

    EXPECT_TRUE(ExitsWithZero(k));
}

TEST(Menu, ExitEndsWithZeroWhateverTheHighWordHolds) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // With identifier 0 in the low word, the packed value is 0xbeef0000. A program that compared
    // the whole value with 0 would not exit.
    ASSERT_TRUE(Command(k, kExit, 0xbeef, 0x1234));
    EXPECT_EQ(WaitExit(k), 0u);
}

struct IconCase {
    const char* name;
    bool present;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.name;
}

class IconFile : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconFile, SetsTheBigIconFromTheWorkingDirectoryWhenPresent) {
    TempDir dir;
    // The file is written before Start, so it is already in the working directory when the program
    // comes up.
    if (GetParam().present) {
        // Several sizes in one file: the 32 by 32 one must be chosen.
        WriteIcon(dir.File(kIconFile),
                  {{16, RGB(255, 0, 0)}, {32, RGB(0, 160, 0)}, {48, RGB(0, 0, 255)}});
    }
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));

    EXPECT_EQ(report.menu.count, 2) << "the menus are there either way";
    if (GetParam().present) {
        ASSERT_TRUE(report.bigIcon.present);
        EXPECT_FALSE(report.bigIcon.isClassIcon);
        EXPECT_EQ(report.bigIcon.width, kIconSide);
        EXPECT_EQ(report.bigIcon.height, kIconSide);
        // Each size has its own colour, so this pixel tells which picture was used: the 48 by 48
        // one scaled down would have the right width and height but a blue centre.
        EXPECT_EQ(report.bigIcon.center, RGB(0, 160, 0));
    } else {
        EXPECT_FALSE(report.bigIcon.present);
    }

    EXPECT_TRUE(ExitsWithZero(k));
}

INSTANTIATE_TEST_SUITE_P(Menu,
                         IconFile,
                         ::testing::Values(IconCase{"Present", true}, IconCase{"Absent", false}),
                         ByName());

}  // namespace
