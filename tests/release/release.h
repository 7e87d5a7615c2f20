// What the release tests share: the environment that run-release-test
// passes, files, the install as the installer leaves it (folder, shortcut,
// installed-programs entry), and running a command as a script does.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "snapshot.h"

namespace release {

// The exit codes of the installer and the uninstaller (docs/install.md).
enum class Exit : DWORD {
    Done = 0,
    Cancelled = 1,  // with a page's Cancel button
    Failed = 2,
    InUse = 3,      // KORVEL runs from the install folder
    Downgrade = 4,  // a newer KORVEL is installed, and was kept
    Busy = 5,       // another Setup or uninstall runs
    // Not the program's own: what Task Manager's End task ends it with.
    EndTask = 1,
};
constexpr DWORD Code(Exit e) {
    return static_cast<DWORD>(e);
}

extern const char kUninstallKey[];
// The installer's own records of what it made, beside the entry.
extern const char kRecordsKey[];

std::string Env(const char* name);

// A file or folder is there.
bool Exists(const std::string& path);
// A file, not a folder, is there.
bool IsFile(const std::string& path);

std::string KnownFolder(int csidl);
// Where the installer puts KORVEL unless told otherwise.
std::string InstallDir();
std::string ShortcutPath();

// Runs a command line and gives its exit code, or STILL_ACTIVE if it does not
// end in time (it is ended then).
DWORD RunCommand(std::string commandLine);

struct Shortcut {
    bool read = false;
    std::string target;
    std::string workingDir;
    std::string icon;  // the file its icon is read from
};
// Needs COM initialised on the calling thread.
Shortcut ReadShortcut(const std::string& path);

struct RegValue {
    DWORD type = REG_NONE;
    std::string data;
};
std::map<std::string, RegValue> ReadKey(HKEY root, const char* path);

// A key below ROOT (named PATH in the snapshot, its root first: "HKCU\\...")
// with everything in it, as a snapshot: a key is kept as a folder, a value as
// a file whose size and time stand for its type and data.
void SnapRegistry(HKEY root, const std::string& path, harness::Snapshot& out);

// What Windows shows as a program's description in its details: the
// FileDescription of its version record, "" if it has none.
std::string FileDescription(const std::string& path);

// Installed-programs entries named KORVEL, wherever the platform lists them.
int EntriesNamedKorvel();

std::vector<std::string> Sorted(std::vector<std::string> names);

}  // namespace release
