// Names of the objects that a test shares with one korvel.exe process: the
// fault library's plan, the probe's channel and its events. Named per target
// process, so that parallel tests never meet.
#pragma once

#include <windows.h>

#include <cstdio>

namespace harness {

// "Local\korvel-<what>-<pid>".
inline void SharedName(const char* what, DWORD pid, char* out, size_t size) {
    std::snprintf(out, size, "Local\\korvel-%s-%lu", what, static_cast<unsigned long>(pid));
}

}  // namespace harness
