/*
 * Detects Wine, recognises registry entries that Wine itself writes, translates Windows paths to
 * host paths, and makes drive letters and library settings that last as long as an object.
 * UnixFileName is the base of the path work: OnDriveZ rewrites its result, and FolderDrive hands
 * it to DefineUnixDrive. Both guard types act in the constructor and undo it in the destructor; a
 * system call that fails shows only in an empty root or a false set, so callers check those.
 */
#include "wine.h"

#include "debian.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>

namespace harness {

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool WineOwn(const std::string& entry) {
    // Matched case-sensitively and anywhere in the entry, so a fragment covers the keys below it
    // too.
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
        if (entry.find(own) != std::string::npos) {
            return true;
        }
    }
    // Each processor's current clock, where Wine writes it afresh at every
    // start (wine-cpu-clock in scripts/lib/debian.sh); nothing else of their keys.
    static const bool clockWritten = DebianFact("WINE_CPU_CLOCK");
    const std::string processors = "HKLM\\Hardware\\Description\\System\\CentralProcessor\\";
    const std::string clock = " : ~MHz";
    // The strict size comparison comes first: it leaves at least one character for the processor's
    // number and keeps the subtraction in the suffix test from wrapping.
    if (!clockWritten || entry.size() <= processors.size() + clock.size() ||
        _strnicmp(entry.c_str(), processors.c_str(), processors.size()) != 0 ||
        entry.compare(entry.size() - clock.size(), clock.size(), clock) != 0) {
        return false;
    }
    // What stands between prefix and suffix: "0" for the first processor's own key. A subkey would
    // leave "0\Name", which the digit test turns down.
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
    // Wine allocates the string on the process heap and leaves it to the caller to free, hence the
    // copy first.
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

std::string OnDriveZ(const std::string& path) {
    std::string unix = UnixFileName(path);
    if (unix.empty()) {
        return {};
    }
    // For example "/home/a.exe" becomes "Z:\home\a.exe".
    std::string z = "Z:" + unix;
    std::replace(z.begin(), z.end(), '/', '\\');
    return z;
}

namespace {

// The request of Wine's mount manager that gives a drive letter a host
// folder, or with DRIVE_NO_ROOT_DIR takes the letter away: its record as
// Wine's include/ddk/mountmgr.h has it, the folder's host path after it.
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool DefineUnixDrive(char letter, UINT type, const std::string& hostPath) {
    HANDLE manager =
        CreateFileA("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Record and path must lie in one buffer. The record's room is reserved first and filled last,
    // since its size is known only after the path is appended: 32 bytes and "/tmp/a" with its
    // terminator give offset 32 and size 39.
    std::string request(sizeof(UnixDrive), '\0');
    UnixDrive drive = {};
    drive.type = type;
    drive.letter = static_cast<WCHAR>(letter);
    if (!hostPath.empty()) {
        drive.mountPointOffset = static_cast<USHORT>(request.size());
        request += hostPath;
        request += '\0';
    }
    drive.size = static_cast<ULONG>(request.size());
    std::memcpy(&request[0], &drive, sizeof drive);
    DWORD returned = 0;
    BOOL done = DeviceIoControl(manager, kDefineUnixDrive, &request[0],
                                static_cast<DWORD>(request.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(manager);
    return done != FALSE;
}

}  // namespace

FolderDrive::FolderDrive(const std::string& folder) {
    DWORD drives = GetLogicalDrives();
    char letter = 'E';
    // Bit 0 stands for A. With C, D and E taken the mask is 0x1C, so E (0x10) is passed over and F
    // (0x20) is chosen.
    while (letter <= 'Z' && drives & (1u << (letter - 'A'))) {
        ++letter;
    }
    if (letter > 'Z') {
        return;
    }
    std::string name = std::string(1, letter) + ":";
    bool made = false;
    if (UnderWine()) {
        std::string host = UnixFileName(folder);
        made = !host.empty() && DefineUnixDrive(letter, DRIVE_FIXED, host);
    } else {
        made = DefineDosDeviceA(0, name.c_str(), folder.c_str()) != FALSE;
    }
    // Set on success alone, so that the destructor never takes away a drive this object did not
    // make.
    if (made) {
        root = name;
    }
}

FolderDrive::~FolderDrive() {
    if (root.empty()) {
        return;
    }
    if (UnderWine()) {
        DefineUnixDrive(root[0], DRIVE_NO_ROOT_DIR, {});
    } else {
        DefineDosDeviceA(DDD_REMOVE_DEFINITION, root.c_str(), nullptr);
    }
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
    set = true;
    for (std::string name : libraries) {
        // The loop works on copies, so the caller's names keep their ending. "d3d9.DLL" becomes
        // "d3d9"; a bare ".dll" stays as it is.
        if (name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".dll") == 0) {
            name.resize(name.size() - 4);
        }
        // After one failure the remaining libraries are skipped; values already written stay until
        // the destructor.
        set = set && RegSetValueExA(overrides, name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(setting),
                                    static_cast<DWORD>(std::strlen(setting) + 1)) == ERROR_SUCCESS;
    }
    RegCloseKey(overrides);
}

DllOverrides::~DllOverrides() {
    // Removes the program's whole AppDefaults key, even after a constructor that failed halfway.
    // Other settings under that program name go too, so two of these for one program must not
    // overlap.
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace harness
