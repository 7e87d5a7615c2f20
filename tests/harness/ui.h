// Reading another program's windows as a user sees them, and keeping them
// for a review: the visible controls with their texts, the manifest that
// Windows reads from a program, and a window saved as a bitmap.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace harness {

struct Control {
    HWND window;
    std::string className;
    std::string text;
};

// The visible controls below a window, at any depth, with their texts (an
// edit control of another process gives its text only when asked).
std::vector<Control> ControlsOf(HWND top);

// The texts of those controls, one a line.
std::string AllText(HWND top);

// The manifest that Windows reads from a program before it starts it; "" if
// it has none.
std::string ManifestOf(const std::string& exe);

// Saves the window as the screen shows it, once it has drawn (two pictures
// alike), as a bitmap file at `path`.
void SaveShot(HWND window, const std::string& path);

}  // namespace harness
