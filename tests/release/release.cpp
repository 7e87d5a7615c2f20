/*
 * Reads back what an installation leaves on a Windows system, in its files, shell shortcut,
 * registry and version records, and runs command lines to their end, so that tests can compare the
 * results with what they expect. Most readers turn failure into an empty value instead of an
 * error, so a caller tells absence by an empty string or map. ReadKey underlies the registry work:
 * the count of installed-programs entries and the recursive snapshot both take their values
 * through it. Nothing is kept between calls.
 */
#include "release.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harness.h"
#include "ui.h"

namespace release {

using harness::kWindowTimeoutMs;

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KORVEL";
const char kRecordsKey[] = "Software\\KORVEL";

std::string Env(const char* name) {
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // When the buffer is too small, the call returns the size needed, not the length copied. A
    // value of 4096 characters or more therefore gives an empty string, just as an unset variable
    // does.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string KnownFolder(int csidl) {
    // Zeroed so that a folder that cannot be found gives an empty string; the call's result is not
    // looked at.
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::string InstallDir() {
    return KnownFolder(CSIDL_LOCAL_APPDATA) + "\\Programs\\KORVEL";
}

std::string ShortcutPath() {
    return KnownFolder(CSIDL_PROGRAMS) + "\\KORVEL.lnk";
}

DWORD RunCommand(std::string commandLine) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!harness::StartProcess(nullptr, commandLine, 0, nullptr, si, pi)) {
        // A command that could not be started gives the same code as one that ran out of time.
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, kWindowTimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        // Waiting, for a box that nobody will answer: ended, with what it
        // started, to leave nothing running for the cases after.
        std::fprintf(stderr, "%s has not ended after %lu ms; it shows\n%s", commandLine.c_str(),
                     static_cast<unsigned long>(kWindowTimeoutMs),
                     harness::SeenOf(pi.dwProcessId).c_str());
        // Listed before the command is ended, while what it started can still be traced to it. One
        // of these may end by itself meanwhile, so a failed OpenProcess below is passed over.
        std::vector<DWORD> started = harness::Descendants(pi.dwProcessId);
        TerminateProcess(pi.hProcess, STILL_ACTIVE);
        for (DWORD pid : started) {
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                TerminateProcess(process, STILL_ACTIVE);
                CloseHandle(process);
            }
        }
        // TerminateProcess returns before the process is gone, hence a second wait. The code is
        // not read again and stays STILL_ACTIVE.
        WaitForSingleObject(pi.hProcess, kWindowTimeoutMs);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

Shortcut ReadShortcut(const std::string& path) {
    Shortcut s;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
        return s;
    }
    IPersistFile* file = nullptr;
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(wide, STGM_READ))) {
        char buffer[MAX_PATH] = {};
        // SLGP_RAWPATH gives the target as the link stores it, with environment variables
        // unexpanded.
        s.read = SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH));
        s.target = buffer;
        // Cleared before each call, so that one that fails leaves its field empty instead of
        // repeating the field before.
        buffer[0] = '\0';
        link->GetWorkingDirectory(buffer, MAX_PATH);
        s.workingDir = buffer;
        buffer[0] = '\0';
        int index = 0;
        link->GetIconLocation(buffer, MAX_PATH, &index);
        s.icon = buffer;
    }
    // Outside the block above because the interface may have been obtained although Load then
    // failed.
    if (file) {
        file->Release();
    }
    link->Release();
    return s;
}

// Gives the values of one key by name, each as text whose form depends on its type. A key that
// cannot be opened looks like one without values.
std::map<std::string, RegValue> ReadKey(HKEY root, const char* path) {
    std::map<std::string, RegValue> values;
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Both lengths go in as capacities and come out as sizes, so they are set anew for each
        // value.
        DWORD nameLength = sizeof name;
        BYTE data[4096];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) !=
            ERROR_SUCCESS) {
            break;
        }
        RegValue& v = values[name];
        v.type = type;
        if (type == REG_SZ) {
            // The stored size usually counts the terminating null, but the registry does not
            // insist on one. "KORVEL" stored in 7 bytes gives 6 characters, and strnlen stays
            // within the data if the null is absent.
            v.data = std::string(reinterpret_cast<char*>(data),
                                 strnlen(reinterpret_cast<char*>(data), dataLength));
        } else if (type == REG_DWORD) {
            v.data = std::to_string(*reinterpret_cast<DWORD*>(data));
        } else {
            // Other types, REG_EXPAND_SZ among them, become two hex digits a byte: 0x0a 0xff reads
            // "0aff".
            static const char kHex[] = "0123456789abcdef";
            for (DWORD j = 0; j < dataLength; ++j) {
                v.data += kHex[data[j] >> 4];
                v.data += kHex[data[j] & 15];
            }
        }
    }
    RegCloseKey(key);
    return values;
}

std::string FileDescription(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::string record(size, '\0');
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, &record[0])) {
        return {};
    }
    // In the first language that the record gives.
    WORD* language = nullptr;
    UINT length = 0;
    // The length is in bytes here. One language and code page pair takes 4, the least that the
    // name below needs.
    if (!VerQueryValueA(record.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&language), &length) ||
        length < 2 * sizeof(WORD)) {
        return {};
    }
    char name[64];
    // The pair 0x0409 and 0x04b0 asks for \StringFileInfo\040904b0\FileDescription.
    wsprintfA(name, "\\StringFileInfo\\%04x%04x\\FileDescription", language[0], language[1]);
    char* text = nullptr;
    if (!VerQueryValueA(record.data(), name, reinterpret_cast<void**>(&text), &length) || !text) {
        return {};
    }
    // The text points into the record, so it is copied into the returned string before the record
    // goes.
    return text;
}

int EntriesNamedKorvel() {
    int count = 0;
    const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    const char* lists[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
    for (HKEY root : roots) {
        for (const char* list : lists) {
            HKEY key;
            if (RegOpenKeyExA(root, list, 0, KEY_READ, &key) != ERROR_SUCCESS) {
                continue;
            }
            char name[256];
            for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
                std::string path = std::string(list) + "\\" + name;
                // An entry without a DisplayName gets an empty one from the map's operator[] and
                // is not counted.
                count += ReadKey(root, path.c_str())["DisplayName"].data == "KORVEL" ? 1 : 0;
            }
            RegCloseKey(key);
        }
    }
    return count;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

void SnapRegistry(HKEY root, const std::string& path, harness::Snapshot& out) {
    // Noted before the key is opened, so that a key that refuses to open still appears in the
    // snapshot.
    out[path] = {0, 0, true};
    // "HKCU\Software\KORVEL" gives "Software\KORVEL". A bare "HKCU" has no backslash: npos + 1
    // wraps to 0, the whole path comes back, and it is cleared to mean the root itself.
    std::string inside = path.substr(path.find('\\') + 1);
    if (inside == path) {
        inside.clear();
    }
    for (const auto& [name, value] : ReadKey(root, inside.c_str())) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (char c : value.data) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        out[path + " : " + name] = {value.type, hash, false};
    }
    HKEY key;
    if (RegOpenKeyExA(root, inside.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    // The names are gathered and the key closed before going deeper, so that recursion does not
    // hold a handle open for each level.
    std::vector<std::string> subkeys;
    char name[512];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const std::string& sub : subkeys) {
        SnapRegistry(root, path + "\\" + sub, out);
    }
}

}  // namespace release
