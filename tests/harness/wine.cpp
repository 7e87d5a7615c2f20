/*
 * Recognises Wine and the registry entries it writes itself, turns Windows paths into the host's,
 * and sets which library copies a program takes. Wine's own exports are looked up at run time, so
 * the code also starts on Windows, where UnixFileName and OnDriveZ give an empty string.
 */
#include "wine.h"

#include "debian.h"

#include <algorithm>
#include <cstring>

namespace harness {

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool WineOwn(const std::string& entry) {
    static const char* const kOwn[] = {
        "\\Software\\Wine\\",
        "\\Volatile Environment",
        "\\MuiCache",
        "\\UserAssist",
        "\\System\\CurrentControlSet\\Control\\Session Manager\\Environment",
        "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib",
        "\\Software\\Microsoft\\DirectX",
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellFolders",
        "\\Dynamic Data",
        // The display driver's date, written again at each start of the desktop.
        " : DriverDateData",
    };
    for (const char* own : kOwn) {
        // Found anywhere in the entry, in this exact case, so keys below a listed one count as
        // well.
        if (entry.find(own) != std::string::npos) {
            return true;
        }
    }
    // Each processor's current clock, where Wine writes it afresh at every
    // start (wine-cpu-clock in scripts/lib/debian.sh); nothing else of their keys.
    static const bool clockWritten = DebianFact("WINE_CPU_CLOCK");
    const std::string processors = "HKLM\\Hardware\\Description\\System\\CentralProcessor\\";
    const std::string clock = " : ~MHz";
    // The length goes first: at least one character must be left between prefix and ending, or the
    // subtraction below would wrap. The prefix matches in either case, the ending only exactly.
    if (!clockWritten || entry.size() <= processors.size() + clock.size() ||
        _strnicmp(entry.c_str(), processors.c_str(), processors.size()) != 0 ||
        entry.compare(entry.size() - clock.size(), clock.size(), clock) != 0) {
        return false;
    }
    // What is left must be a processor's number: "CentralProcessor\0 : ~MHz" leaves "0" and is
    // Wine's, while a key below it leaves "0\Sub" and is not.
    std::string number =
        entry.substr(processors.size(), entry.size() - processors.size() - clock.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
}

std::string UnixFileName(const std::string& path) {
    auto toUnix = reinterpret_cast<char* (*)(const wchar_t*)>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char* unix = toUnix ? toUnix(wide) : nullptr;
    if (!unix) {
        return {};
    }
    std::string name = unix;
    // Wine allocates the name on the process heap and leaves it to the caller to free, hence the
    // copy first.
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

std::string OnDriveZ(const std::string& path) {
    std::string unix = UnixFileName(path);
    if (unix.empty()) {
        return {};
    }
    // /home/a.txt becomes Z:\home\a.txt.
    std::string z = "Z:" + unix;
    std::replace(z.begin(), z.end(), '/', '\\');
    return z;
}

DllOverrides::DllOverrides(const std::string& program,
                           const std::vector<std::string>& libraries,
                           const char* setting)
    : key("Software\\Wine\\AppDefaults\\" + program) {
    HKEY overrides = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (key + "\\DllOverrides").c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // Stays true only if every value is written; after the first failure the && skips the rest.
    set = true;
    for (std::string name : libraries) {
        // "d3d9.DLL" becomes "d3d9"; a name that is just ".dll" stays whole.
        if (name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".dll") == 0) {
            name.resize(name.size() - 4);
        }
        set = set && RegSetValueExA(overrides, name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(setting),
                                    static_cast<DWORD>(std::strlen(setting) + 1)) == ERROR_SUCCESS;
    }
    RegCloseKey(overrides);
}

DllOverrides::~DllOverrides() {
    // Removes the program's whole key, with anything else set below it, even when `set` is false,
    // since some values may have been written. Two of these for one program must not overlap: the
    // first to go ends both.
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace harness
