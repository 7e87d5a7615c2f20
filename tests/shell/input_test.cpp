// Menu commands chosen with the real keyboard. These tests need the keyboard
// focus, so CTest runs them one at a time.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using namespace harness;
using namespace facts;

namespace {

// True if the platform took every key event.
[[nodiscard]] bool Keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto& [vk, up] : keys) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    }
    UINT count = static_cast<UINT>(inputs.size());
    UINT taken = SendInput(count, inputs.data(), sizeof(INPUT));
    if (taken != count) {
        std::fprintf(stderr, "SendInput took %u of %u key events (error %lu)\n", taken, count,
                     GetLastError());
    }
    return taken == count;
}

[[nodiscard]] bool Tap(WORD vk) {
    return Keys({{vk, false}, {vk, true}});
}

// Alt+letter, as a user opens a menu by its mnemonic.
[[nodiscard]] bool AltTap(WORD vk) {
    return Keys({{VK_MENU, false}, {vk, false}, {vk, true}, {VK_MENU, true}});
}

// Brings a window of the program to the front and waits until the program has
// taken everything that the request sent it. Asked once, and again only if
// refused: each request from another process sends the program the old
// window's deactivation and the new one's activation, and a second request
// that the program takes after the first has already put the window in front
// deactivates it for a moment; keys sent then reach no window (Wine 10, under
// load). For the same reason the wait ends only once the program has taken
// the request, should it have put the window in front by itself meanwhile.
bool Focus(const Korvel& k, HWND window) {
    if (GetForegroundWindow() == window) {
        return true;
    }
    bool asked = false;
    return WaitFor(
               [&] {
                   asked = asked || SetForegroundWindow(window);
                   return asked && GetForegroundWindow() == window;
               },
               kWindowTimeoutMs) &&
           Settle(k) && GetForegroundWindow() == window;
}

// A window of the program as a reader of a failure knows it.
std::string Name(const Korvel& k, HWND w) {
    if (!w) {
        return "none";
    }
    if (w == k.main) {
        return "the main window";
    }
    char cls[64] = "";
    GetClassNameA(w, cls, sizeof cls);
    std::ostringstream out;
    out << cls << " \"" << Text(w) << "\"";
    HWND root = GetAncestor(w, GA_ROOT);
    if (root && root != w) {
        out << " in " << Name(k, root);
    }
    return out.str();
}

// Where a key pressed now would go: the front window, and the program's
// thread's active and focus windows, which take it.
std::string KeyTarget(const Korvel& k) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    std::ostringstream out;
    out << "front: " << Name(k, GetForegroundWindow());
    if (GetGUIThreadInfo(GetWindowThreadProcessId(k.main, nullptr), &info)) {
        out << "; the program's active: " << Name(k, info.hwndActive)
            << "; focus: " << Name(k, info.hwndFocus) << "; flags: 0x" << std::hex << info.flags;
    }
    return out.str();
}

// The pop-up menu window, once the mnemonic has opened it.
bool WaitMenuOpen(const Korvel& k) {
    return WaitOn(
        k.pid(), "the menu",
        [&] {
            for (HWND w : Windows(k.pid(), kMenuClass)) {
                if (IsWindowVisible(w)) {
                    return true;
                }
            }
            return false;
        },
        kWindowTimeoutMs);
}

TEST(Keyboard, AltFThenXExitsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Focus(k, k.main));
    ASSERT_TRUE(AltTap('F'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('X'));
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Keyboard, AltSThenGShowsTheNoticeAndEnterDismissesIt) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Focus(k, k.main));
    ASSERT_TRUE(AltTap('S'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('G'));
    HWND box = WaitNewDialog(k.pid());
    ASSERT_NE(box, nullptr);
    MessageBoxView view = ReadMessageBox(box);
    EXPECT_EQ(view.caption, kNoticeCaption);
    EXPECT_EQ(view.text, kNoticeText);

    ASSERT_TRUE(Focus(k, box));
    ASSERT_TRUE(Tap(VK_RETURN));
    EXPECT_TRUE(WaitGone(box));

    ASSERT_TRUE(Focus(k, k.main));
    ASSERT_TRUE(AltTap('F'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('X'));
    EXPECT_EQ(WaitExit(k), 0u);
}

// The System menu's notice entries, by their place, as the arrow keys reach them.
struct NoticeEntry {
    const char* name;
    int position;  // counting from 1
    const char* label;
};

void PrintTo(const NoticeEntry& e, std::ostream* os) {
    *os << e.name;
}

// Opens the System menu by its mnemonic and moves down to the entry: the
// menu highlights it before Enter chooses it.
::testing::AssertionResult ChooseFromTheMenu(const Korvel& k, const NoticeEntry& e) {
    if (!Focus(k, k.main)) {
        return ::testing::AssertionFailure() << "the main window did not come to the front";
    }
    std::string before = KeyTarget(k);
    if (!AltTap('S')) {
        return ::testing::AssertionFailure() << "Alt+S was not taken. Before the keys, " << before;
    }
    if (!WaitMenuOpen(k)) {
        return ::testing::AssertionFailure()
               << "Alt+S opened no menu. Before the keys, " << before << ". Now, " << KeyTarget(k);
    }
    for (int i = 1; i < e.position; ++i) {
        if (!Tap(VK_DOWN)) {
            return ::testing::AssertionFailure() << "the Down key was not taken";
        }
    }
    probe::InspectReply report = {};
    bool highlighted = WaitFor(
        [&] {
            if (!Inspect(k, report) || report.menu.count < 2) {
                return false;
            }
            const probe::ItemReport& item = report.menu.popups[1].children[e.position - 1];
            return (item.state & MFS_HILITE) != 0 && std::string(item.text) == e.label;
        },
        kWindowTimeoutMs);
    if (!highlighted) {
        return ::testing::AssertionFailure() << "\"" << e.label << "\" was never highlighted";
    }
    if (GetForegroundWindow() != k.main) {
        return ::testing::AssertionFailure() << "the main window is not in front";
    }
    if (!Tap(VK_RETURN)) {
        return ::testing::AssertionFailure() << "the Enter key was not taken";
    }
    return ::testing::AssertionSuccess();
}

class NoticeFromTheMenu : public ::testing::TestWithParam<NoticeEntry> {};

// The notice has no owner even when the main window is the active one, in
// front, as it is when a user chooses the command; a second notice, chosen
// with the main window active again over the first, neither.
TEST_P(NoticeFromTheMenu, HasNoOwnerAndTheActiveMainWindowStaysEnabled) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    std::vector<HWND> notices;
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i == 1 ? "the first notice" : "a second notice over it");
        ASSERT_TRUE(ChooseFromTheMenu(k, GetParam()));
        HWND box = WaitNewDialog(k.pid(), notices);
        ASSERT_NE(box, nullptr);
        notices.push_back(box);
        MessageBoxView view = ReadMessageBox(box);
        EXPECT_EQ(view.caption, kNoticeCaption);
        EXPECT_EQ(view.text, kNoticeText);
        EXPECT_EQ(view.owner, nullptr) << "a notice has no owner";
        // A disabled main window takes no keys: nothing more to try then.
        ASSERT_TRUE(IsWindowEnabled(k.main)) << "the main window stays usable";
    }
    for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
        ASSERT_TRUE(Press(*it, IDOK));
        ASSERT_TRUE(WaitGone(*it));
    }
    ASSERT_TRUE(Focus(k, k.main));
    ASSERT_TRUE(AltTap('F'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('X'));
    EXPECT_EQ(WaitExit(k), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keyboard,
                         NoticeFromTheMenu,
                         ::testing::Values(NoticeEntry{"Gpu", 1, "&GPU settings"},
                                           NoticeEntry{"MediaCon", 2, "&MediaCon settings"},
                                           NoticeEntry{"Jaguar", 3, "&Jaguar settings"},
                                           NoticeEntry{"Memory", 4, "&Memory settings"},
                                           NoticeEntry{"Input", 5, "&Input settings"}),
                         ByName());

}  // namespace
