// The program's windows and classes as a user and the platform see them.

#include <gtest/gtest.h>

#include "faults.h"
#include "harness.h"
#include "scenario.h"

using namespace harness;
using namespace facts;

namespace {

TEST(Windows, MainWindowHasTitleStyleAndOuterSize) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));

    EXPECT_EQ(Text(k.main), kTitle);
    // GetWindowLongA returns a signed value; the cast lets it be masked and compared with unsigned
    // style bits.
    DWORD style = static_cast<DWORD>(GetWindowLongA(k.main, GWL_STYLE));
    // Compared with the full mask, not just with zero, so that all three bits must be set and not
    // merely one of them.
    EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    EXPECT_EQ(style & WS_THICKFRAME, 0u) << "the frame must not be sizable";
    EXPECT_EQ(style & (WS_POPUP | WS_CHILD), 0u) << "an overlapped window";
    // A tool window would get no taskbar button.
    EXPECT_EQ(GetWindowLongA(k.main, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(GetParent(k.main), nullptr);

    RECT r;
    ASSERT_TRUE(GetWindowRect(k.main, &r));
    // GetWindowRect gives the outer rectangle, frame and caption included, and its right and
    // bottom edges lie just outside the window, so the plain difference is the size.
    EXPECT_EQ(r.right - r.left, kMainWidth);
    EXPECT_EQ(r.bottom - r.top, kMainHeight);
    EXPECT_FALSE(IsIconic(k.main));
    EXPECT_FALSE(IsZoomed(k.main));

    EXPECT_TRUE(ExitsWithZero(k));
}

TEST(Windows, SecondaryWindowIsHiddenUntitledAndSized) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // Fatal, because every check below uses this handle.
    ASSERT_NE(k.secondary, nullptr) << "a window of class " << kSecondaryClass << " exists";

    EXPECT_FALSE(IsWindowVisible(k.secondary));
    // A length of zero cannot tell a missing title from an empty one; the creation test below
    // looks at the argument itself.
    EXPECT_EQ(GetWindowTextLengthA(k.secondary), 0);
    RECT r;
    ASSERT_TRUE(GetWindowRect(k.secondary, &r));
    EXPECT_EQ(r.right - r.left, kSecondaryWidth);
    EXPECT_EQ(r.bottom - r.top, kSecondaryHeight);
    constexpr DWORD kBoxes = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    // WS_THICKFRAME is in the mask but not in the expected value, so equality also demands that
    // this bit is clear.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(k.secondary, GWL_STYLE)) & (kBoxes | WS_THICKFRAME),
              kBoxes)
        << "the main window's boxes and thin frame";
    // The window lookup includes hidden windows, so a second, never shown window of either class
    // would be counted here.
    EXPECT_EQ(Windows(k.pid(), kSecondaryClass).size(), 1u);
    EXPECT_EQ(Windows(k.pid(), kMainClass).size(), 1u);

    EXPECT_TRUE(ExitsWithZero(k));
}

// What the program asks the platform for when it creates its two windows,
// seen where it makes the call: the platform adds bits of its own to every
// overlapped window (a caption, a border), so the windows' styles alone
// cannot show what the program chose.
TEST(Windows, CreatedWithTheStyleSizeAndTitleTheProgramChooses) {
    TempDir dir;
    Korvel k;
    FaultPlan plan;
    // The order of the two watches fixes where their records land: the main class at index 0, the
    // secondary class at index 1.
    ASSERT_TRUE(StartWithFaults(
        k, dir.path,
        {Watch("CreateWindowExA", kMainClass), Watch("CreateWindowExA", kSecondaryClass)}, plan));
    // The records are read only after start-up has been waited for, when both windows should have
    // been created.
    ASSERT_TRUE(WaitStarted(k));

    struct Expected {
        const char* className;
        const char* title;  // null: no title at all, not an empty one
        int width;
        int height;
    };
    // Must stay in the same order as the watches above, since row i is checked against record i.
    const Expected windows[] = {{kMainClass, kTitle, kMainWidth, kMainHeight},
                                {kSecondaryClass, nullptr, kSecondaryWidth, kSecondaryHeight}};
    for (size_t i = 0; i < 2; ++i) {
        const Expected& e = windows[i];
        const faults::Fault& seen = plan.shared->faults[i];
        const faults::WindowArguments& w = seen.window;
        SCOPED_TRACE(e.className);
        // Fatal, because the recorded arguments describe one call and mean nothing here if there
        // was none or more than one.
        ASSERT_EQ(seen.calls, 1) << "created once";
        EXPECT_EQ(w.exStyle, 0u);
        // WS_OVERLAPPED is zero and adds no bit. The whole value is compared, unmasked, so a
        // caption or sizing frame asked for by the program itself would fail.
        EXPECT_EQ(w.style,
                  static_cast<DWORD>(WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX))
            << "system menu, minimise and maximise boxes on an overlapped window, and no more";
        EXPECT_EQ(w.x, CW_USEDEFAULT);
        EXPECT_EQ(w.y, CW_USEDEFAULT);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_FALSE(w.hasParent);
        EXPECT_FALSE(w.hasMenu) << "the menu is set when the window is created, not passed";
        EXPECT_FALSE(w.hasParam);
        // Both sides are reduced to true or false: the main window must pass a title, the
        // secondary window a null pointer.
        EXPECT_EQ(w.hasTitle != FALSE, e.title != nullptr);
        // The secondary window's row has a null title, so there is no text to compare for it.
        if (e.title) {
            EXPECT_STREQ(w.title, e.title);
        }
    }
    EXPECT_TRUE(ExitsWithZero(k));
}

TEST(Windows, ClassesCarryTheirRecordValues) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));

    // Both classes go through the same expectations; the address tells the trace which one is
    // being checked.
    const probe::ClassReport* classes[] = {&report.mainClass, &report.secondaryClass};
    for (const probe::ClassReport* c : classes) {
        SCOPED_TRACE(c == &report.mainClass ? kMainClass : kSecondaryClass);
        ASSERT_TRUE(c->found);
        EXPECT_EQ(c->style, kClassStyle) << "CS_DBLCLKS alone";
        // A class may name a system colour in place of a brush, as its index plus one, so that
        // index 0 is not mistaken for no brush. COLOR_HOTLIGHT is 26, which makes the value 27.
        EXPECT_EQ(c->brush, kBackgroundBrush) << "COLOR_HOTLIGHT + 1";
        EXPECT_TRUE(c->iconIsStock);
        EXPECT_TRUE(c->smallIconIsStock);
        EXPECT_TRUE(c->cursorIsStock);
        EXPECT_EQ(c->classExtra, 0);
        EXPECT_EQ(c->windowExtra, 0);
        EXPECT_TRUE(c->procedureInProgram) << "a procedure of the program's own";
        EXPECT_FALSE(c->procedureIsDefault);
        EXPECT_FALSE(c->hasMenuName);
    }
    // One procedure shared by both classes would pass every check in the loop, so the two
    // addresses are compared here.
    EXPECT_NE(report.mainClass.procedure, report.secondaryClass.procedure)
        << "each class has a procedure of its own";

    EXPECT_TRUE(ExitsWithZero(k));
}

struct ShowCase {
    const char* name;
    // The show state handed to the program at start-up; the two flags below say what the main
    // window must then report.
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
    // Holds for the minimised case too: a minimised window still counts as visible.
    EXPECT_TRUE(IsWindowVisible(k.main));
    // IsIconic and IsZoomed return an integer that is merely non-zero for yes, so it is turned
    // into a bool before the comparison.
    EXPECT_EQ(IsIconic(k.main) != FALSE, c.iconic);
    EXPECT_EQ(IsZoomed(k.main) != FALSE, c.zoomed);
    ASSERT_NE(k.secondary, nullptr);
    EXPECT_FALSE(IsWindowVisible(k.secondary));

    EXPECT_TRUE(ExitsWithZero(k));
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         StartupShowState,
                         ::testing::Values(ShowCase{"Normal", SW_SHOWNORMAL, false, false},
                                           ShowCase{"Minimized", SW_SHOWMINIMIZED, true, false},
                                           ShowCase{"Maximized", SW_SHOWMAXIMIZED, false, true}),
                         ByName());

// The probe, and the fault library before it where a test plans faults,
// load on the program's own main thread before the program's code runs, and
// no thread is made in the program for it: a thread made in a running program
// can start inside its allocator (wine.h).
struct LoadCase {
    const char* name;
    bool withFaults;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ProbeLoad, IsOnTheMainThreadBeforeTheProgramRuns) {
    TempDir dir;
    Korvel k;
    FaultPlan plan;
    ASSERT_TRUE(GetParam().withFaults ? StartWithFaults(k, dir.path, {}, plan) && WaitStarted(k)
                                      : Start(k, dir.path));

    const probe::LoadReport& load = k.probe.shared->load;
    EXPECT_EQ(load.thread, k.pi.dwThreadId) << "the probe loaded on another thread";
    if (GetParam().withFaults) {
        EXPECT_EQ(plan.shared->thread, k.pi.dwThreadId)
            << "the fault library loaded on another thread";
    }
    EXPECT_EQ(load.threads, 1) << "threads of the program as the probe loaded";
    EXPECT_FALSE(load.mainClassRegistered) << "the program's code ran before the probe loaded";
    EXPECT_TRUE(load.heldBeforeTheProgram)
        << "the program's code ran before the probe's thread had started";

    EXPECT_TRUE(ExitsWithZero(k));
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         ProbeLoad,
                         ::testing::Values(LoadCase{"Alone", false},
                                           LoadCase{"AfterTheFaultLibrary", true}),
                         ByName());

TEST(Windows, ClosingTheMainWindowEndsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // This is what the close box and Alt+F4 produce. It is posted, not sent, so the test does not
    // wait inside the call while the program shuts down.
    PostMessageA(k.main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, DestroyingTheSecondaryWindowEndsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_NE(k.secondary, nullptr);
    // The secondary window is still hidden and the main window still open, yet closing this one
    // must end the whole program.
    PostMessageA(k.secondary, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Windows, SecondaryWindowShownFromOutsidePaintsHi) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_NE(k.secondary, nullptr);
    // The program keeps this window hidden, so its painting can only be seen by showing it from
    // here; this show state does not activate it.
    ShowWindow(k.secondary, SW_SHOWNOACTIVATE);
    // A loaded machine can show the window before its first paint has gone
    // through: look again until something is drawn, or the time is up.
    probe::InspectReply report = {};
    // Kept apart from the result of the wait, because the wait also ends at once when an
    // inspection fails; the assertion after it then reports that failure.
    bool inspected = false;
    WaitFor(
        [&] {
            inspected = Inspect(k, report, true);
            // A negative right edge means nothing has been drawn yet. If the time runs out that
            // way, the result of WaitFor is ignored and the checks below fail instead.
            return !inspected || report.paint.inked.right >= 0;
        },
        kWindowTimeoutMs);
    ASSERT_TRUE(inspected);
    ASSERT_TRUE(report.paint.captured);

    // The hot-track colour behind, and the text's opaque cell starting at
    // (30, 30), exactly as large as "Hi" in the window's own font, and
    // drawn as that font draws it.
    EXPECT_EQ(report.paint.corner, GetSysColor(kBackgroundColour));
    ASSERT_TRUE(report.paint.greetingDrawn);
    EXPECT_EQ(report.paint.inked.left, kGreetingX);
    EXPECT_EQ(report.paint.inked.top, kGreetingY);
    // The inked edges are inclusive, hence the minus one: a cell 14 pixels wide starting at 30
    // ends at column 43.
    EXPECT_EQ(report.paint.inked.right, kGreetingX + report.paint.greeting.cx - 1)
        << "as wide as \"" << kGreeting << "\"";
    // Likewise inclusive: a cell 16 pixels high starting at 30 ends at row 45.
    EXPECT_EQ(report.paint.inked.bottom, kGreetingY + report.paint.greeting.cy - 1)
        << "as high as \"" << kGreeting << "\"";
    // Another text could fill a cell of the same size, so the pixels themselves must match as
    // well.
    EXPECT_EQ(report.paint.greetingMismatches, 0) << "pixels unlike \"" << kGreeting << "\"";

    EXPECT_TRUE(ExitsWithZero(k));
}

}  // namespace
