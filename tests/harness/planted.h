// The library that the tests plant where a program might look for libraries
// (planted.cpp), the record it leaves once loaded, and where the system's own
// libraries are.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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

// Wine takes its own copy of a system library even where a file of that
// name lies. Told to look for a file of each of these names first, a program
// of this file name searches for them as Windows does. Removed again with the
// record; the test gives the program a name of its own where others could
// meet the setting.
struct FileFirst {
    std::string key;
    bool set = false;

    FileFirst(const std::string& program, const std::vector<std::string>& libraries)
        : key("Software\\Wine\\AppDefaults\\" + program) {
        HKEY overrides = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, (key + "\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
            return;
        }
        static const char kFileFirst[] = "native,builtin";
        set = true;
        for (std::string name : libraries) {
            // A library's own extension is left out of its setting's name.
            if (name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".dll") == 0) {
                name.resize(name.size() - 4);
            }
            set = set && RegSetValueExA(overrides, name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(kFileFirst),
                                        sizeof kFileFirst) == ERROR_SUCCESS;
        }
        RegCloseKey(overrides);
    }
    ~FileFirst() { RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str()); }
    FileFirst(const FileFirst&) = delete;
    FileFirst& operator=(const FileFirst&) = delete;
};

}  // namespace planted
