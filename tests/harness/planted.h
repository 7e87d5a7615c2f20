// Planting the library of planted_protocol.h where a program might look for
// libraries, the record it leaves once loaded, where the system's own
// libraries are, and what a lookup inside korvel.exe finds.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "harness.h"
#include "planted_protocol.h"

namespace planted {

inline std::string RecordOf(const std::string& copy) {
    return copy + kRecordSuffix;
}

// Copies the library to `copy`, which must not be there yet.
inline bool Plant(const std::string& copy) {
    return CopyFileA((harness::ProgramDir() + "\\" + kLibrary).c_str(), copy.c_str(), TRUE) !=
           FALSE;
}

// Whether a library's path is in the system folder: the one that
// GetSystemDirectory names or, for a 32-bit program on 64-bit Windows, the
// folder that stands in for it.
inline bool InSystemFolder(const std::string& path) {
    std::string folder = path.substr(0, path.find_last_of('\\'));
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length > 0 && length < sizeof system && lstrcmpiA(folder.c_str(), system) == 0) {
        return true;
    }
    length = GetSystemWow64DirectoryA(system, sizeof system);
    return length > 0 && length < sizeof system && lstrcmpiA(folder.c_str(), system) == 0;
}

using harness::kFileFirst;

// What a bare-name lookup inside the program (as a system DLL makes one)
// found, when it should have found nothing.
inline ::testing::AssertionResult NotFound(const harness::Korvel& k, const std::string& name) {
    probe::LookupReply reply = {};
    if (!harness::Lookup(k, name, reply)) {
        return ::testing::AssertionFailure() << "the probe did not look " << name << " up";
    }
    if (reply.loaded) {
        return ::testing::AssertionFailure() << name << " was loaded from " << reply.path
                                             << " (current folder " << reply.current << ")";
    }
    if (reply.error != ERROR_MOD_NOT_FOUND) {
        return ::testing::AssertionFailure() << name << " failed with error " << reply.error;
    }
    return ::testing::AssertionSuccess();
}

// Where a lookup found a library that must be the system's own.
inline ::testing::AssertionResult FromTheSystem(const harness::Korvel& k, const std::string& name) {
    probe::LookupReply reply = {};
    if (!harness::Lookup(k, name, reply)) {
        return ::testing::AssertionFailure() << "the probe did not look " << name << " up";
    }
    if (!reply.loaded) {
        return ::testing::AssertionFailure() << name << " failed with error " << reply.error;
    }
    if (!InSystemFolder(reply.path)) {
        return ::testing::AssertionFailure() << name << " was loaded from " << reply.path;
    }
    return ::testing::AssertionSuccess();
}

// The program's current folder, which every lookup (here of `name`) reports.
inline ::testing::AssertionResult CurrentFolderIs(const harness::Korvel& k,
                                                  const std::string& folder,
                                                  const std::string& name) {
    probe::LookupReply reply = {};
    if (!harness::Lookup(k, name, reply)) {
        return ::testing::AssertionFailure() << "the probe did not answer";
    }
    if (lstrcmpiA(reply.current, folder.c_str()) != 0) {
        return ::testing::AssertionFailure() << "the current folder is " << reply.current;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace planted
