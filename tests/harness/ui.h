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

// Whether the window's thread takes a message sent to it, within one step's
// time: a window can be shown, with its texts, by a thread that is stuck.
bool Answers(HWND window);

// What a user would see of the process `pid` and of every process it started,
// for the message of a wait that failed: each process, each of its top-level
// windows (class, title, shown or not) and the texts of their visible
// controls. A thread that does not answer is said to, not waited on.
std::string SeenOf(DWORD pid);

// The processes that `pid` started, and theirs, by id.
std::vector<DWORD> Descendants(DWORD pid);

// The manifest that Windows reads from a program before it starts it; "" if
// it has none.
std::string ManifestOf(const std::string& exe);

// Saves the window as the screen shows it, once it has drawn (two pictures
// alike), as a bitmap file at `path`.
void SaveShot(HWND window, const std::string& path);

}  // namespace harness
