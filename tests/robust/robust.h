// Helpers shared by the robustness tests and the soak driver: ending a run
// cleanly, choosing files, clearing whatever dialogs are open, and what a
// folder holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace robust {

using harness::Korvel;

// Ends the program by its Exit command. Under Wine a stack overflow can end a
// process with code 0, so the program must be alive before Exit is chosen.
::testing::AssertionResult ExitsWithZero(Korvel& k);

// Everything posted so far has been handled, and no dialog of the process is
// on show.
::testing::AssertionResult Quiet(const Korvel& k);

// The Load command: waits for the open-file dialog, types the name, confirms,
// and waits until the command has been handled, the file opened or not.
::testing::AssertionResult Choose(const Korvel& k, const std::string& name);
::testing::AssertionResult Choose(const Korvel& k, const std::wstring& name);

// Posts one message of a storm that any window must take: mouse and keys
// inside the client area, timers without a procedure, paint, size and user
// messages with random parameters. None carries a pointer or opens a menu, so
// whatever it does is the program's own handling, not the platform's.
[[nodiscard]] bool PostStormMessage(const Korvel& k, const RECT& client, std::mt19937& rng);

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

// Visible message boxes captioned "Notice:".
std::vector<HWND> Notices(DWORD pid);
// Waits until at least `count` notices are on show, as long as more keep
// coming.
bool WaitNotices(const Korvel& k, size_t count);

// Is this the open-file dialog rather than a message box?
bool IsFileDialog(HWND dialog);

// Presses through every dialog on show until none is left and the program
// has handled everything posted to it: message boxes by OK, the open-file
// dialog by Cancel. Gives how many it pressed, or -1 if it stalled: no dialog
// to press and the program not settling.
int DismissAll(const Korvel& k);

// Every file and folder below `dir`, with size and last write time, so that a
// run can prove it wrote nothing.
struct Entry {
    uint64_t size;
    uint64_t written;
    bool folder;
    bool operator==(const Entry& o) const {
        return size == o.size && written == o.written && folder == o.folder;
    }
};
using Snapshot = std::map<std::string, Entry>;
Snapshot Take(const std::string& dir);
// The names that differ between two snapshots, one per line.
std::string Differences(const Snapshot& before, const Snapshot& after);

// Makes an existing file `size` bytes long without writing them: sparse
// where the file system allows.
void Extend(const std::string& path, long long size);

// True when the tests run under Wine rather than on Windows.
bool UnderWine();

}  // namespace robust
