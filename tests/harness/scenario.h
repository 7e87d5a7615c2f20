// The steps a user takes with korvel.exe, and what must follow each, as the
// shell, robustness and release tests share them. Each says what went wrong
// when it fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Everything posted so far has been handled, and no dialog of the program is
// in being, shown or not.
::testing::AssertionResult Quiet(const Korvel& k);

// Everything posted so far has been handled, and no dialog of the program is
// in being, shown or not, but those in `known` (taken before the step).
::testing::AssertionResult NothingNew(const Korvel& k, const std::vector<HWND>& known);

// A notice command opens the notice, with its caption and text, and OK closes
// it again: the program still answers its commands. Then Quiet.
::testing::AssertionResult NoticeWorks(const Korvel& k);

// Ends the program by its Exit command. Under Wine a stack overflow can end a
// process with code 0, so the program must be alive before Exit is chosen.
::testing::AssertionResult ExitsWithZero(Korvel& k);

// The "FAILED." box that a cancelled or failed dialog gives, once it comes:
// owned by the main window, which it disables, text and caption "FAILED.",
// one OK button and no icon. Pressed, and gone with the main window enabled
// again. Dialogs in `known` (notices open beneath it) are not taken for it.
::testing::AssertionResult FailedBox(const Korvel& k, const std::vector<HWND>& known = {});

// The Load command: waits for the open-file dialog, types the name, confirms,
// and waits until the command has been handled, the file opened or not, with
// nothing on show.
::testing::AssertionResult Choose(const Korvel& k, const std::string& name);
::testing::AssertionResult Choose(const Korvel& k, const std::wstring& name);

// How a name typed into the open-file dialog fared.
struct Outcome {
    bool refused = false;  // the dialog warned and kept the user in it
    bool failed = false;   // "FAILED." followed
};

// The Load command with a name that may not work: types it, and drives
// whatever follows to its end. A warning of the dialog is pressed and the
// dialog cancelled; "FAILED." is pressed. Then the program must be Quiet.
::testing::AssertionResult TryChoose(const Korvel& k, const std::string& name, Outcome& out);
::testing::AssertionResult TryChoose(const Korvel& k, const std::wstring& name, Outcome& out);

// The file is held shared with nobody, as a chosen image is: another program
// can open it neither to read, nor to write, nor to delete, and can neither
// delete nor rename it; each refused as a sharing violation.
::testing::AssertionResult SharedWithNobody(const std::string& path);

// Is this the open-file dialog rather than a message box?
bool IsFileDialog(HWND dialog);

// Presses through every dialog on show until none is left and the program
// has handled everything posted to it: message boxes by OK, the open-file
// dialog by Cancel. Gives how many it pressed, or -1 if it stalled (no dialog
// to press and the program not settling) or the program ended meanwhile.
int DismissAll(const Korvel& k);

}  // namespace harness
