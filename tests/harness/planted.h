// The library that the tests plant where a program might look for libraries
// (planted.cpp), the record it leaves once loaded, and where the system's own
// libraries are.
#pragma once

#include <windows.h>

#include <string>

#include "harness.h"

namespace planted {

// The built library, beside the test programs.
constexpr char kLibrary[] = "korvel_planted.dll";
// Appended to the path of the copy that was loaded.
constexpr char kRecordSuffix[] = ".loaded";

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

}  // namespace planted
