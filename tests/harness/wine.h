// Wine's ways that the tests allow for, in one place: each says what Wine
// does, and under which Wine it was seen (Debian 12 has Wine 8, Debian 13
// Wine 10). The allowances that belong to one test's own steps stay beside
// them, each with its reason; by where they are:
//
// - harness.h, Korvel: a started process is detached from ours (Wine 8).
// - harness.h, LoadInto: a thread made in a running program can start inside
//   its allocator, and the heap breaks (32-bit Wine 8); an APC queued to a
//   suspended main thread runs before the program's entry point (Wine 8 and 10).
// - started_threads.cpp: ending a thread still in its set-up faults (32-bit Wine 8).
// - scenario.h, ExitsWithZero: a stack overflow can end a process with 0 (Wine 8).
// - probe.cpp, ScanResources: GetGuiResources reports nothing (Wine 8).
// - notices_test.cpp: the stack gives out at 800 to 900 nested notices on
//   i686, 1300 on x86_64 (Wine 8).
// - images_test.cpp: a folder that holds a file opened without delete
//   sharing may be renamed; a Unix process's handle may signal before the
//   process is done (Wine 8).
// - firmware_test.cpp: a program's ANSI code page is its Unix locale's (Wine 8 and 10).
// - soak.cpp: GetProcessHandleCount gives 0 for another process; under load
//   CreateProcess now and then fails with error 1359 (Wine 8).
// - core/guard_page.cpp: ReadProcessMemory ignores PAGE_NOACCESS (Wine 8).
// - installer_test.cpp: nothing can be made in the host's /proc, Z:\proc;
//   every program is drawn at the system's scale (Wine 8); FindWindowEx from
//   a window being destroyed never returns, the server looping (Wine 10).
// - input_test.cpp, Focus: a second SetForegroundWindow from another process,
//   taken after the first has put the window in front, deactivates it for a
//   moment, and keys sent then reach no window (Wine 10).
// - FolderDrive below: DefineDosDevice makes a name that file names do not
//   follow (Wine 8).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace harness {

// ntdll exports wine_get_version under Wine, never on Windows (Wine 8 and 10).
bool UnderWine();

// Registry entries that Wine writes of its own as programs run, named as
// "HKCU\key : value": its own settings, the shell's caches of recently
// started programs, the display driver's date at each start of the desktop
// (Wine 8), and each processor's current clock, "~MHz", at every start
// (Wine 10, not Wine 8).
bool WineOwn(const std::string& entry);

// The host's path of a Windows path, by kernel32's wine_get_unix_file_name
// (Wine 8 and 10); empty when there is none, as on Windows.
std::string UnixFileName(const std::string& path);

// The same file by another name: Wine shows the host's root as drive Z:
// (Wine 8 and 10); empty on Windows.
std::string OnDriveZ(const std::string& path);

// A drive letter for a folder, as a second disk or subst gives one, for as
// long as this lives: the first letter from E: that no drive has. Under Wine
// through its mount manager's own request, the one winecfg adds drives with
// (Wine 8 and 10), since Wine's DefineDosDevice makes a name that file names
// do not follow (Wine 8); on Windows by DefineDosDevice. root ("E:") is
// empty if no drive could be made.
struct FolderDrive {
    std::string root;

    explicit FolderDrive(const std::string& folder);
    ~FolderDrive();
    FolderDrive(const FolderDrive&) = delete;
    FolderDrive& operator=(const FolderDrive&) = delete;
};

// Wine's setting of which copy of these libraries a program of this file
// name takes, in Wine's registry for as long as this lives: "" for none (the
// library is refused), kFileFirst for a file of that name before Wine's own.
// A library's ".dll" is left out of the setting's name. Wine only (8 and 10).
struct DllOverrides {
    std::string key;
    bool set = false;

    DllOverrides(const std::string& program,
                 const std::vector<std::string>& libraries,
                 const char* setting);
    ~DllOverrides();
    DllOverrides(const DllOverrides&) = delete;
    DllOverrides& operator=(const DllOverrides&) = delete;
};

// Wine takes its own copy of a system library even where a file of that
// name lies (Wine 8 and 10); with this setting a program searches for a file
// of each name first, as Windows does.
constexpr char kFileFirst[] = "native,builtin";

// Wine's open-file dialog opens this registry key on every confirmed choice
// and never closes it (comdlg32, FILEDLG95_MRU_save_filename; Wine 8): one
// handle of the platform's per choice.
constexpr wchar_t kDialogMruKey[] = L"\\ComDlg32\\LastVisitedMRU";

}  // namespace harness
