// The program's windows and classes as a user and the platform see them.

#include <gtest/gtest.h>

#include "harness.h"

using namespace harness;

namespace {

TEST(Windows, MainWindowHasTitleStyleAndOuterSize) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));

    EXPECT_EQ(Text(k.main),
              "KORVEL - The world's first Playstation 4 emulation/virtualization project!");
    DWORD style = static_cast<DWORD>(GetWindowLongA(k.main, GWL_STYLE));
    EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    EXPECT_EQ(style & WS_THICKFRAME, 0u) << "the frame must not be sizable";
    EXPECT_EQ(style & (WS_POPUP | WS_CHILD), 0u) << "an overlapped window";
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION) << "overlapped windows get a title bar";
    EXPECT_EQ(GetWindowLongA(k.main, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(GetParent(k.main), nullptr);

    RECT r;
    ASSERT_TRUE(GetWindowRect(k.main, &r));
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 480);
    EXPECT_FALSE(IsIconic(k.main));
    EXPECT_FALSE(IsZoomed(k.main));

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, SecondaryWindowIsHiddenUntitledAndSized) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_NE(k.secondary, nullptr) << "a window of class rgrg exists";

    EXPECT_FALSE(IsWindowVisible(k.secondary));
    EXPECT_EQ(GetWindowTextLengthA(k.secondary), 0);
    RECT r;
    ASSERT_TRUE(GetWindowRect(k.secondary, &r));
    EXPECT_EQ(r.right - r.left, 360);
    EXPECT_EQ(r.bottom - r.top, 320);
    EXPECT_EQ(
        static_cast<DWORD>(GetWindowLongA(k.secondary, GWL_STYLE)) & (WS_SYSMENU | WS_THICKFRAME),
        static_cast<DWORD>(WS_SYSMENU));
    EXPECT_EQ(Windows(k.pid(), "rgrg").size(), 1u);
    EXPECT_EQ(Windows(k.pid(), "KORVEL").size(), 1u);

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, ClassesCarryTheirRecordValues) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    probe::Report report = {};
    ASSERT_TRUE(Inspect(k, report));

    const probe::ClassReport* classes[] = {&report.mainClass, &report.secondaryClass};
    for (const probe::ClassReport* c : classes) {
        SCOPED_TRACE(c == &report.mainClass ? "KORVEL" : "rgrg");
        ASSERT_TRUE(c->found);
        EXPECT_EQ(c->style, 8u) << "CS_DBLCLKS alone";
        EXPECT_EQ(c->brush, 27u) << "COLOR_HOTLIGHT + 1";
        EXPECT_TRUE(c->iconIsStock);
        EXPECT_TRUE(c->smallIconIsStock);
        EXPECT_TRUE(c->cursorIsStock);
        EXPECT_EQ(c->classExtra, 0);
        EXPECT_EQ(c->windowExtra, 0);
        EXPECT_TRUE(c->hasProcedure);
        EXPECT_FALSE(c->hasMenuName);
    }

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

struct ShowCase {
    const char* name;
    int show;
    bool iconic;
    bool zoomed;
};

void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupShowState : public ::testing::TestWithParam<ShowCase> {};

TEST_P(StartupShowState, MainWindowTakesItAndSecondaryStaysHidden) {
    const ShowCase& c = GetParam();
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path, c.show));
    EXPECT_TRUE(IsWindowVisible(k.main));
    EXPECT_EQ(IsIconic(k.main) != FALSE, c.iconic);
    EXPECT_EQ(IsZoomed(k.main) != FALSE, c.zoomed);
    ASSERT_NE(k.secondary, nullptr);
    EXPECT_FALSE(IsWindowVisible(k.secondary));

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         StartupShowState,
                         ::testing::Values(ShowCase{"Normal", SW_SHOWNORMAL, false, false},
                                           ShowCase{"Minimized", SW_SHOWMINIMIZED, true, false},
                                           ShowCase{"Maximized", SW_SHOWMAXIMIZED, false, true}),
                         ByName());

TEST(Windows, ClosingTheMainWindowEndsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    PostMessageA(k.main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, DestroyingTheSecondaryWindowEndsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_NE(k.secondary, nullptr);
    PostMessageA(k.secondary, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, SecondaryWindowShownFromOutsidePaintsHi) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_NE(k.secondary, nullptr);
    ShowWindow(k.secondary, SW_SHOWNOACTIVATE);
    // A loaded machine can show the window before its first paint has gone
    // through: look again until something is drawn, or the time is up.
    probe::Report report = {};
    bool inspected = false;
    WaitFor(
        [&] {
            inspected = Inspect(k, report, true);
            return !inspected || report.paint.inked.right >= 0;
        },
        kWindowTimeoutMs);
    ASSERT_TRUE(inspected);
    ASSERT_TRUE(report.paint.captured);

    // The hot-track colour behind, and the text's opaque cell starting at (30, 30).
    EXPECT_EQ(report.paint.corner, GetSysColor(26));
    EXPECT_EQ(report.paint.inked.left, 30);
    EXPECT_EQ(report.paint.inked.top, 30);
    EXPECT_GT(report.paint.inked.right, 30 + 4) << "two characters wide";
    EXPECT_LT(report.paint.inked.right, 30 + 40);
    EXPECT_GT(report.paint.inked.bottom, 30 + 4);
    EXPECT_LT(report.paint.inked.bottom, 30 + 40);

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

}  // namespace
