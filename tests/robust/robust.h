// What only the robustness tests and the soak driver need beside the
// harness: storms of messages, stacks of notices, and huge files.
#pragma once

#include <windows.h>

#include <random>
#include <vector>

#include "harness.h"

namespace robust {

using harness::Korvel;

// Posts one message of a storm that any window must take: mouse and keys
// inside the client area, timers without a procedure, paint, size and user
// messages with random parameters. None carries a pointer or opens a menu, so
// whatever it does is the program's own handling, not the platform's.
[[nodiscard]] bool PostStormMessage(const Korvel& k, const RECT& client, std::mt19937& rng);

// Visible message boxes captioned as the notice.
std::vector<HWND> Notices(DWORD pid);
// Waits until at least `count` notices are on show, as long as more keep
// coming.
bool WaitNotices(const Korvel& k, size_t count);

// Makes an existing file `size` bytes long without writing them: sparse
// where the file system allows. False unless the file is that long now.
[[nodiscard]] bool Extend(const std::string& path, long long size);

}  // namespace robust
