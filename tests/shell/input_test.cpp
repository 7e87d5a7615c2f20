// Menu commands chosen with the real keyboard. These tests need the keyboard
// focus, so CTest runs them one at a time.

#include <gtest/gtest.h>

#include <initializer_list>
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
    return SendInput(count, inputs.data(), sizeof(INPUT)) == count;
}

[[nodiscard]] bool Tap(WORD vk) {
    return Keys({{vk, false}, {vk, true}});
}

// Alt+letter, as a user opens a menu by its mnemonic.
[[nodiscard]] bool AltTap(WORD vk) {
    return Keys({{VK_MENU, false}, {vk, false}, {vk, true}, {VK_MENU, true}});
}

bool Focus(HWND window) {
    return WaitFor(
        [&] {
            SetForegroundWindow(window);
            return GetForegroundWindow() == window;
        },
        kWindowTimeoutMs);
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
    ASSERT_TRUE(Focus(k.main));
    ASSERT_TRUE(AltTap('F'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('X'));
    EXPECT_EQ(WaitExit(k), 0u);
}

TEST(Keyboard, AltSThenGShowsTheNoticeAndEnterDismissesIt) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    ASSERT_TRUE(Focus(k.main));
    ASSERT_TRUE(AltTap('S'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('G'));
    HWND box = WaitNewDialog(k.pid());
    ASSERT_NE(box, nullptr);
    MessageBoxView view = ReadMessageBox(box);
    EXPECT_EQ(view.caption, kNoticeCaption);
    EXPECT_EQ(view.text, kNoticeText);

    ASSERT_TRUE(Focus(box));
    ASSERT_TRUE(Tap(VK_RETURN));
    EXPECT_TRUE(WaitGone(box));

    ASSERT_TRUE(Focus(k.main));
    ASSERT_TRUE(AltTap('F'));
    ASSERT_TRUE(WaitMenuOpen(k));
    ASSERT_TRUE(Tap('X'));
    EXPECT_EQ(WaitExit(k), 0u);
}

}  // namespace
