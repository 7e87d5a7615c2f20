// Menu commands chosen with the real keyboard. These tests need the keyboard
// focus, so CTest runs them one at a time.

#include <gtest/gtest.h>

#include "harness.h"

using namespace harness;

namespace {

void Key(WORD vk, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

void Tap(WORD vk) {
    Key(vk, false);
    Key(vk, true);
}

// Alt+letter, as a user opens a menu by its mnemonic.
void AltTap(WORD vk) {
    Key(VK_MENU, false);
    Tap(vk);
    Key(VK_MENU, true);
}

bool Focus(HWND window) {
    return WaitFor(
        [&] {
            SetForegroundWindow(window);
            return GetForegroundWindow() == window;
        },
        2000);
}

// The pop-up menu window, once the mnemonic has opened it.
bool WaitMenuOpen(const Korvel& k) {
    return WaitFor(
        [&] {
            for (HWND w : Windows(k.pid(), "#32768")) {
                if (IsWindowVisible(w)) {
                    return true;
                }
            }
            return false;
        },
        10000);
}

TEST(Keyboard, AltFThenXExitsWithZero) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Focus(k.main));
    AltTap('F');
    ASSERT_TRUE(WaitMenuOpen(k));
    Tap('X');
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Keyboard, AltSThenGShowsTheNoticeAndEnterDismissesIt) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Focus(k.main));
    AltTap('S');
    ASSERT_TRUE(WaitMenuOpen(k));
    Tap('G');
    HWND box = WaitNewDialog(k.pid());
    ASSERT_NE(box, nullptr);
    MessageBoxView view = ReadMessageBox(box);
    EXPECT_EQ(view.caption, "Notice:");
    EXPECT_EQ(view.text, "Feature not implemented yet.");

    ASSERT_TRUE(Focus(box));
    Tap(VK_RETURN);
    EXPECT_TRUE(WaitGone(box));

    ASSERT_TRUE(Focus(k.main));
    AltTap('F');
    ASSERT_TRUE(WaitMenuOpen(k));
    Tap('X');
    EXPECT_EQ(WaitExit(k), 0u);
}

}  // namespace
