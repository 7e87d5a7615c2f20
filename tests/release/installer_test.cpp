// The installer and the uninstaller where Windows users are: over the same,
// a newer or an older version, with KORVEL running from the install folder or
// a portable copy running from a folder of its own, into another folder, run
// silently by a script or a package manager that trusts the exit code, and at
// the pages by a user. Each case starts with nothing of KORVEL in the prefix,
// installs what it needs with the installer of that version, and checks what
// the command leaves the moment it returns. Run by run-release-test after the
// Installer tests, in their prefix, with besides what those read:
//
//   KORVEL_PROGRAM        the shipped korvel.exe of the width installed here
//   KORVEL_NEWER_VERSION  a version newer than the project's
//   KORVEL_NEWER_SETUP    an installer of that version, whose program is
//   KORVEL_NEWER_PROGRAM  the same as the shipped one in other bytes
//
// and, given by hand for a review of the pages, KORVEL_INSTALLER_SHOTS: a
// folder where each screen the pages cases reach is saved as a bitmap.

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "pe.h"
#include "release.h"
#include "scenario.h"
#include "snapshot.h"
#include "ui.h"
#include "wine.h"

using namespace harness;
using namespace release;

namespace {

// What is installed. Stopped: an uninstall that could not finish, which keeps
// the entry (and the uninstaller) to be run again.
enum class Release { None, Shipped, Newer, Stopped };

std::string VersionOf(Release r) {
    return Env(r == Release::Newer ? "KORVEL_NEWER_VERSION" : "KORVEL_VERSION");
}

std::string SetupOf(Release r) {
    return Env(r == Release::Newer ? "KORVEL_NEWER_SETUP" : "KORVEL_SETUP");
}

std::string ProgramOf(Release r) {
    return ReadBytes(Env(r == Release::Newer ? "KORVEL_NEWER_PROGRAM" : "KORVEL_PROGRAM"));
}

const char* NameOf(Release r) {
    return r == Release::None ? "nothing" : r == Release::Shipped ? "the shipped one" : "the newer";
}

// Another folder than the usual one, with a space, which /D= takes unquoted.
std::string OtherDir() {
    return KnownFolder(CSIDL_PROFILE) + "\\Other Games\\KORVEL";
}

// A folder below three that are not there yet.
std::string NestedTop() {
    return KnownFolder(CSIDL_PROFILE) + "\\New Place";
}
std::string NestedDir() {
    return NestedTop() + "\\One\\Two\\KORVEL";
}

// A folder that cannot be made: below one where nobody may write, as the
// system's folder is for a user, or what Wine shows of the host's /proc
// (where even its root can make nothing).
std::string UnwritableDir() {
    return UnderWine() ? "Z:\\proc\\KORVEL" : KnownFolder(CSIDL_WINDOWS) + "\\KORVEL";
}

// A folder that is no folder: a file stands where its parent would be.
std::string Blocker() {
    return KnownFolder(CSIDL_PROFILE) + "\\Blocked";
}
std::string BlockedDir() {
    return Blocker() + "\\KORVEL";
}

// A folder whose nearest existing parent is the drive's root.
std::string RootTop() {
    return Env("SystemDrive") + "\\New Games";
}
std::string BelowRootDir() {
    return RootTop() + "\\KORVEL";
}

// A folder whose name goes beyond ASCII, below the drive's root, spelt in the
// ANSI code page in which the test names files: "Käfer" where the page
// spells it (1252, 1250 and others), else the first of the same word in
// other scripts that it spells.
std::string NonAsciiTop() {
    return Env("SystemDrive") + "\\Spiele";
}
std::string NonAsciiDir() {
    static const wchar_t* const kNames[] = {L"K\u00e4fer", L"\u0416\u0443\u043a",
                                            L"\u03a3\u03ba\u03b1\u03b8\u03ac\u03c1\u03b9",
                                            L"\u30b2\u30fc\u30e0"};
    for (const wchar_t* name : kNames) {
        BOOL lossy = FALSE;
        char ansi[64] = {};
        bool utf8 = GetACP() == CP_UTF8;
        if (WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, name, -1, ansi,
                                sizeof ansi, nullptr, utf8 ? nullptr : &lossy) > 0 &&
            !lossy) {
            return NonAsciiTop() + "\\" + ansi + "\\KORVEL";
        }
    }
    return {};
}

// A folder on a second drive, which a case that installs there makes for as
// long as it runs: its root, "E:" say, while there is one.
std::string& SecondDriveRoot() {
    static std::string root;
    return root;
}
std::string OnASecondDrive() {
    return SecondDriveRoot() + "\\Games\\KORVEL";
}

// The longest folder that Setup takes: 259 characters, the longest path from
// which Windows starts a program, less "\\uninstall.exe", the longest name in
// it. Below a top of its own.
std::string LongTop() {
    return KnownFolder(CSIDL_PROFILE) + "\\Long";
}
std::string FolderOfLength(size_t length) {
    std::string top = LongTop() + "\\";
    return top + std::string(length - top.size() - 7, 'x') + "\\KORVEL";
}
std::string LongestDir() {
    return FolderOfLength(245);
}
std::string TooLongDir() {
    return FolderOfLength(246);
}

// Where the cases install, or must not.
std::vector<std::string> Places() {
    return {InstallDir(), OtherDir(), NestedTop(), RootTop(), NonAsciiTop(), LongTop()};
}

// The list of per-user programs that the entry is made in.
std::string ProgramsList() {
    std::string entry = kUninstallKey;
    return entry.substr(0, entry.find_last_of('\\'));
}

std::string ProgramsDir() {
    return InstallDir().substr(0, InstallDir().find_last_of('\\'));
}

// Nothing of KORVEL in the prefix, whatever the case before left, and no
// Programs folder, which a fresh install makes.
void RemoveEverything() {
    RemoveTree(InstallDir());
    RemoveTree(OtherDir());
    RemoveDirectoryA(OtherDir().substr(0, OtherDir().find_last_of('\\')).c_str());
    RemoveTree(NestedTop());
    RemoveTree(RootTop());
    RemoveTree(NonAsciiTop());
    RemoveTree(LongTop());
    DeleteFileA(Blocker().c_str());
    RemoveDirectoryA(ProgramsDir().c_str());
    DeleteFileA(ShortcutPath().c_str());
    RemoveDirectoryA(ShortcutPath().c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteTreeA(HKEY_CURRENT_USER, kRecordsKey);
}

// The folders, the shortcut, the entry and the installer's records, time for
// time.
Snapshot TakeInstall() {
    Snapshot s;
    for (const std::string& dir : Places()) {
        s[dir] = {0, 0, Exists(dir)};
        for (const auto& [name, entry] : Take(dir)) {
            s[dir + "\\" + name] = entry;
        }
    }
    s[ProgramsDir()] = {0, 0, Exists(ProgramsDir())};
    s["shortcut"] = Take(KnownFolder(CSIDL_PROGRAMS))["KORVEL.lnk"];
    SnapRegistry(HKEY_CURRENT_USER, std::string("HKCU\\") + kUninstallKey, s);
    SnapRegistry(HKEY_CURRENT_USER, std::string("HKCU\\") + kRecordsKey, s);
    return s;
}

// What is installed: one copy of `installed` in `dir`, with its entry and
// its shortcut, and nothing in the other folders; or nothing at all.
void ExpectInstall(Release installed, const std::string& dir) {
    if (installed == Release::Stopped) {
        EXPECT_EQ(EntriesNamedKorvel(), 1) << "the entry went, though the uninstall did not finish";
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"uninstall.exe"});
        EXPECT_FALSE(Exists(ShortcutPath())) << "the shortcut is left";
        return;
    }
    if (installed == Release::None) {
        for (const std::string& left : Places()) {
            EXPECT_FALSE(Exists(left)) << left << " is left";
        }
        EXPECT_FALSE(IsFile(ShortcutPath())) << "the shortcut is left";
        EXPECT_EQ(EntriesNamedKorvel(), 0) << "the entry is left";
        EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, kRecordsKey).size(), 0u) << "the records are left";
        return;
    }
    EXPECT_EQ(EntriesNamedKorvel(), 1);
    std::map<std::string, RegValue> entry = ReadKey(HKEY_CURRENT_USER, kUninstallKey);
    EXPECT_EQ(entry["DisplayVersion"].data, VersionOf(installed));
    EXPECT_EQ(entry["InstallLocation"].data, dir);
    // The platform's values only: the installer keeps its own elsewhere.
    EXPECT_EQ(entry.count("MadeProgramsFolder") + entry.count("MadeUninstallList"), 0u);
    EXPECT_EQ(Sorted(ListDir(dir)), (std::vector<std::string>{"README.txt", "korvel.exe",
                                                              "korvel.ico", "uninstall.exe"}));
    EXPECT_EQ(FileDescription(dir + "\\uninstall.exe"),
              "KORVEL " + VersionOf(installed) + " Uninstaller");
    std::string program = ReadBytes(dir + "\\korvel.exe");
    EXPECT_TRUE(program == ProgramOf(installed))
        << "korvel.exe is not " << NameOf(installed)
        << (program == ProgramOf(installed == Release::Newer ? Release::Shipped : Release::Newer)
                ? ", but the other"
                : "");
    for (const std::string& other : Places()) {
        if (dir.compare(0, other.size(), other) != 0) {
            EXPECT_FALSE(Exists(other)) << other << " is there too";
        }
    }
    Shortcut shortcut = ReadShortcut(ShortcutPath());
    EXPECT_TRUE(shortcut.read) << "no shortcut";
    EXPECT_EQ(shortcut.target, dir + "\\korvel.exe");
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// What a case checks besides its exit code and what is installed afterwards.
enum Check : unsigned {
    kNoCheck = 0,
    kElsewhere = 1 << 0,        // installed in OtherDir() afterwards
    kUnchanged = 1 << 1,        // the install as it was, time for time
    kKorvelRunning = 1 << 2,    // at the pages: KORVEL runs from the install folder
    kShortcutBlocked = 1 << 3,  // at the pages: a folder where the Start menu shortcut goes
    kOnASecondDrive = 1 << 4,   // at the pages: a second drive is there, for OnASecondDrive()
    // Afterwards the installed korvel.exe starts and exits with 0, and the
    // entry's QuietUninstallString removes it all.
    kStartsAndUninstalls = 1 << 5,
    // The folder page's "Space required" is what the install puts on the disk.
    kSpaceAsInstalled = 1 << 6,
};

// --------------------------------------------------------------- silently

// What is there besides the install when the command runs.
enum class Beside {
    Nothing,
    KorvelRunning,
    PortableKorvelRunning,
    FolderInPlaceOfReadme,
    FolderInPlaceOfShortcut,
    CopyLeftElsewhere,
    // In the folder that an install moves to, a folder of a file's name.
    FolderInPlaceOfAFileElsewhere,
    // The portable program unpacked into the install folder, a file of the
    // user's beside it, and a folder where the shortcut goes.
    UsersFilesAndFolderInPlaceOfShortcut,
    // The list of per-user programs, empty and volatile, in which no entry
    // that outlives the session can be made: the entry cannot be written,
    // after the shortcut was.
    VolatileProgramsList
};
enum class Act {
    None,
    Shipped,
    Newer,
    NewerElsewhere,
    NewerElsewhereQuoted,
    NewerElsewhereInLowerCase,
    NewerElsewhereRelative,
    NewerElsewhereWithForwardSlashes,
    NewerElsewhereThroughDotDot,
    NewerElsewhereThenSlashS,
    ShippedNested,
    ShippedLongest,
    ShippedTooLong,
    QuietUninstall,
    UninstallStringWithS,
    QuietUninstallByAnotherPath,
    QuietUninstallOfTheCopyElsewhere,
    // uninstall.exe started as a double click starts it: it hands over to a
    // copy of itself in the temporary folder and returns at once.
    UninstallByDoubleClick
};

std::string TempFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

// The folders that the uninstaller's copies run from.
std::vector<std::string> CopiesFolders() {
    std::vector<std::string> found;
    for (const std::string& name : ListDir(TempFolder())) {
        if (name.compare(0, 4, "~nsu") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The portable program as unpacked from the zip, and a file of the user's.
std::map<std::string, std::string> UsersFiles() {
    return {{"korvel.exe", ReadBytes(Env("KORVEL_PROGRAM"))},
            {"korvel.ico", ReadBytes(Env("KORVEL_ICON"))},
            {"README.txt", "The portable KORVEL.\r\n"},
            {"notes.txt", "High scores.\r\n"}};
}

std::string CommandLine(Act c) {
    std::map<std::string, RegValue> entry = ReadKey(HKEY_CURRENT_USER, kUninstallKey);
    switch (c) {
        case Act::Shipped:
            return Quoted(SetupOf(Release::Shipped)) + " /S";
        case Act::Newer:
            return Quoted(SetupOf(Release::Newer)) + " /S";
        case Act::NewerElsewhere:
            return Quoted(SetupOf(Release::Newer)) + " /S /D=" + OtherDir();
        case Act::NewerElsewhereQuoted:
            // As tools write every argument that holds a space.
            return Quoted(SetupOf(Release::Newer)) + " /S " + Quoted("/D=" + OtherDir());
        case Act::NewerElsewhereInLowerCase:
            return Quoted(SetupOf(Release::Newer)) + " /S /d=" + OtherDir();
        case Act::NewerElsewhereRelative:
            return Quoted(SetupOf(Release::Newer)) + " /S /D=Other Games\\KORVEL";
        case Act::NewerElsewhereWithForwardSlashes: {
            std::string folder = OtherDir();
            std::replace(folder.begin(), folder.end(), '\\', '/');
            return Quoted(SetupOf(Release::Newer)) + " /S /D=" + folder;
        }
        case Act::NewerElsewhereThroughDotDot:
            return Quoted(SetupOf(Release::Newer)) + " /S /D=" + OtherDir() + "\\..\\KORVEL";
        case Act::NewerElsewhereThenSlashS:
            // As a script writes it that puts /S last.
            return Quoted(SetupOf(Release::Newer)) + " /D=" + OtherDir() + " /S";
        case Act::ShippedNested:
            return Quoted(SetupOf(Release::Shipped)) + " /S /D=" + NestedDir();
        case Act::ShippedLongest:
            return Quoted(SetupOf(Release::Shipped)) + " /S /D=" + LongestDir();
        case Act::ShippedTooLong:
            return Quoted(SetupOf(Release::Shipped)) + " /S /D=" + TooLongDir();
        case Act::QuietUninstall:
            return entry["QuietUninstallString"].data;
        case Act::UninstallStringWithS:
            // As tools do that know NSIS uninstallers but not this entry.
            return entry["UninstallString"].data + " /S";
        case Act::QuietUninstallByAnotherPath:
            // The uninstaller cannot tell that it is the installed one, so it
            // cannot move its own file away: a removal that fails.
            return Quoted(OnDriveZ(InstallDir() + "\\uninstall.exe")) + " /S _?=" + InstallDir();
        case Act::UninstallByDoubleClick:
            return Quoted(InstallDir() + "\\uninstall.exe") + " /S";
        case Act::QuietUninstallOfTheCopyElsewhere:
            return Quoted(OtherDir() + "\\uninstall.exe") + " /S _?=" + OtherDir();
        case Act::None:
            break;
    }
    return {};
}

struct SilentCase {
    const char* name;
    Release installed;
    Beside beside;
    Act act;
    Exit exitCode;
    Release after;
    unsigned checks;                // Check
    Act then = Act::None;           // run next, to end with 0
    std::string (*at)() = nullptr;  // where it is installed afterwards, if not as `elsewhere` says
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class Silently : public ::testing::TestWithParam<SilentCase> {
  protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
};

TEST_P(Silently, EndsWithItsCodeAndLeavesWhatItSays) {
    const SilentCase& c = GetParam();
    if (c.act == Act::QuietUninstallByAnotherPath && !UnderWine()) {
        GTEST_SKIP() << "names a file by another drive the way only Wine can";
    }
    RemoveEverything();
    if (c.installed != Release::None) {
        ASSERT_EQ(RunCommand(Quoted(SetupOf(c.installed)) + " /S"), Code(Exit::Done))
            << "installing " << NameOf(c.installed);
    }
    TempDir portable;
    Korvel k;  // ended before its folder goes
    bool running = c.beside == Beside::KorvelRunning || c.beside == Beside::PortableKorvelRunning;
    if (c.beside == Beside::KorvelRunning) {
        ASSERT_TRUE(StartProgram(k, InstallDir() + "\\korvel.exe", InstallDir()));
    } else if (c.beside == Beside::PortableKorvelRunning) {
        // The same bytes, from another folder.
        ASSERT_TRUE(
            CopyFileA(Env("KORVEL_PROGRAM").c_str(), portable.File("korvel.exe").c_str(), TRUE));
        ASSERT_TRUE(StartProgram(k, portable.File("korvel.exe"), portable.path));
    } else if (c.beside == Beside::FolderInPlaceOfReadme) {
        // A file that cannot be written, as a full disk or a file that the
        // user may not write makes one.
        std::string readme = InstallDir() + "\\README.txt";
        ASSERT_TRUE(DeleteFileA(readme.c_str()) && CreateDirectoryA(readme.c_str(), nullptr));
    } else if (c.beside == Beside::FolderInPlaceOfShortcut) {
        ASSERT_TRUE(CreateDirectoryA(ShortcutPath().c_str(), nullptr));
    } else if (c.beside == Beside::CopyLeftElsewhere) {
        // A copy of the install's files, its uninstaller among them, that
        // no entry names.
        ASSERT_TRUE(CreateDirectoryA(OtherDir().substr(0, OtherDir().find_last_of('\\')).c_str(),
                                     nullptr) &&
                    CreateDirectoryA(OtherDir().c_str(), nullptr));
        for (const std::string& name : ListDir(InstallDir())) {
            ASSERT_TRUE(CopyFileA((InstallDir() + "\\" + name).c_str(),
                                  (OtherDir() + "\\" + name).c_str(), TRUE));
        }
    } else if (c.beside == Beside::FolderInPlaceOfAFileElsewhere) {
        ASSERT_TRUE(CreateDirectoryA(OtherDir().substr(0, OtherDir().find_last_of('\\')).c_str(),
                                     nullptr) &&
                    CreateDirectoryA(OtherDir().c_str(), nullptr) &&
                    CreateDirectoryA((OtherDir() + "\\korvel.ico").c_str(), nullptr));
    } else if (c.beside == Beside::UsersFilesAndFolderInPlaceOfShortcut) {
        ASSERT_TRUE(CreateDirectoryA(ProgramsDir().c_str(), nullptr) &&
                    CreateDirectoryA(InstallDir().c_str(), nullptr));
        for (const auto& [name, bytes] : UsersFiles()) {
            WriteFile(InstallDir() + "\\" + name, bytes);
        }
        ASSERT_TRUE(CreateDirectoryA(ShortcutPath().c_str(), nullptr));
    } else if (c.beside == Beside::VolatileProgramsList) {
        std::string list = ProgramsList();
        LONG gone = RegDeleteKeyA(HKEY_CURRENT_USER, list.c_str());
        ASSERT_TRUE(gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND) << list << ": " << gone;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, list.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    Snapshot before = TakeInstall();

    std::string command = CommandLine(c.act);
    EXPECT_EQ(RunCommand(command), Code(c.exitCode)) << command;
    if (c.act == Act::UninstallByDoubleClick) {
        // Its copy is done when the install and the copy's folder have gone.
        EXPECT_TRUE(WaitFor([] { return !Exists(InstallDir()) && CopiesFolders().empty(); },
                            kWindowTimeoutMs))
            << "left in the temporary folder: " << ::testing::PrintToString(CopiesFolders());
    }
    if (c.checks & kUnchanged) {
        EXPECT_EQ(Differences(before, TakeInstall()), "");
    }
    if (c.then != Act::None) {
        command = CommandLine(c.then);
        EXPECT_EQ(RunCommand(command), Code(Exit::Done)) << command;
    }
    // What was there before, with its bytes, and then gone, so that what
    // follows sees what the command left besides.
    if (c.beside == Beside::FolderInPlaceOfAFileElsewhere) {
        RemoveDirectoryA((OtherDir() + "\\korvel.ico").c_str());
        RemoveDirectoryA(OtherDir().c_str());
        RemoveDirectoryA(OtherDir().substr(0, OtherDir().find_last_of('\\')).c_str());
    } else if (c.beside == Beside::UsersFilesAndFolderInPlaceOfShortcut) {
        for (const auto& [name, bytes] : UsersFiles()) {
            EXPECT_TRUE(ReadBytes(InstallDir() + "\\" + name) == bytes)
                << name << " of the user's is gone or changed";
            DeleteFileA((InstallDir() + "\\" + name).c_str());
        }
        RemoveDirectoryA(ShortcutPath().c_str());
        RemoveDirectoryA(InstallDir().c_str());
    } else if (c.beside == Beside::VolatileProgramsList) {
        EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ProgramsList().c_str()), ERROR_SUCCESS)
            << "the list of programs that was there is gone";
    }

    ExpectInstall(c.after, c.at ? c.at() : c.checks & kElsewhere ? OtherDir() : InstallDir());
    if (running) {
        ASSERT_TRUE(IsAlive(k)) << "KORVEL was ended";
        EXPECT_TRUE(ExitsWithZero(k));
    }
}

const SilentCase kSilentCases[] = {
    {"SameVersionRepairs", Release::Shipped, Beside::Nothing, Act::Shipped, Exit::Done,
     Release::Shipped, kNoCheck},
    {"NewerUpgrades", Release::Shipped, Beside::Nothing, Act::Newer, Exit::Done, Release::Newer,
     kNoCheck},
    {"OlderIsRefused", Release::Newer, Beside::Nothing, Act::Shipped, Exit::Downgrade,
     Release::Newer, kUnchanged},
    {"SameVersionWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::Shipped, Exit::InUse,
     Release::Shipped, kUnchanged},
    {"NewerWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::Newer, Exit::InUse,
     Release::Shipped, kUnchanged},
    {"OlderWhileRunning", Release::Newer, Beside::KorvelRunning, Act::Shipped, Exit::Downgrade,
     Release::Newer, kUnchanged},
    {"SameVersionBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning,
     Act::Shipped, Exit::Done, Release::Shipped, kNoCheck},
    {"NewerBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning, Act::Newer,
     Exit::Done, Release::Newer, kNoCheck},
    {"OlderBesideAPortableCopy", Release::Newer, Beside::PortableKorvelRunning, Act::Shipped,
     Exit::Downgrade, Release::Newer, kUnchanged},
    {"AFileThatCannotBeWrittenFails", Release::Shipped, Beside::FolderInPlaceOfReadme, Act::Newer,
     Exit::Failed, Release::Shipped, kUnchanged},
    {"AnotherFolderMovesTheInstall", Release::Shipped, Beside::Nothing, Act::NewerElsewhere,
     Exit::Done, Release::Newer, kElsewhere},
    {"AnotherFolderWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::NewerElsewhere,
     Exit::InUse, Release::Shipped, kUnchanged},
    {"QuietUninstallRemovesAll", Release::Shipped, Beside::Nothing, Act::QuietUninstall, Exit::Done,
     Release::None, kNoCheck},
    {"QuietUninstallWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::QuietUninstall,
     Exit::InUse, Release::Shipped, kUnchanged},
    {"QuietUninstallBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning,
     Act::QuietUninstall, Exit::Done, Release::None, kNoCheck},
    {"UninstallStringWithSlashSRemovesAll", Release::Shipped, Beside::Nothing,
     Act::UninstallStringWithS, Exit::Done, Release::None, kNoCheck},
    {"UninstallThatCannotRemoveItselfFailsAndKeepsTheEntry", Release::Shipped, Beside::Nothing,
     Act::QuietUninstallByAnotherPath, Exit::Failed, Release::Stopped, kNoCheck},
    {"AFreshInstallThatFailsLeavesNothing", Release::None, Beside::FolderInPlaceOfShortcut,
     Act::Shipped, Exit::Failed, Release::None, kUnchanged},
    {"AQuotedFolderIsAnError", Release::Shipped, Beside::Nothing, Act::NewerElsewhereQuoted,
     Exit::Failed, Release::Shipped, kUnchanged},
    {"AFolderInLowerCaseIsAnError", Release::Shipped, Beside::Nothing,
     Act::NewerElsewhereInLowerCase, Exit::Failed, Release::Shipped, kUnchanged},
    {"ARelativeFolderIsAnError", Release::Shipped, Beside::Nothing, Act::NewerElsewhereRelative,
     Exit::Failed, Release::Shipped, kUnchanged},
    {"NewNestedFoldersGoWithTheUninstall", Release::None, Beside::Nothing, Act::ShippedNested,
     Exit::Done, Release::None, kNoCheck, Act::QuietUninstall},
    {"NewNestedFoldersHoldTheInstall", Release::None, Beside::Nothing, Act::ShippedNested,
     Exit::Done, Release::Shipped, kNoCheck, Act::None, NestedDir},
    {"UninstallByDoubleClickLeavesNoFolderOfItsCopy", Release::Shipped, Beside::Nothing,
     Act::UninstallByDoubleClick, Exit::Done, Release::None, kNoCheck},
    {"ACopyElsewhereRemovesItselfAlone", Release::Shipped, Beside::CopyLeftElsewhere,
     Act::QuietUninstallOfTheCopyElsewhere, Exit::Done, Release::Shipped, kNoCheck},
    {"ARepairGoesWhereTheInstallWent", Release::Shipped, Beside::Nothing, Act::NewerElsewhere,
     Exit::Done, Release::Newer, kElsewhere, Act::Newer},
    {"AMoveThatFailsKeepsTheInstallBefore", Release::Shipped, Beside::FolderInPlaceOfAFileElsewhere,
     Act::NewerElsewhere, Exit::Failed, Release::Shipped, kUnchanged},
    {"AnEntryThatCannotBeWrittenLeavesNothing", Release::None, Beside::VolatileProgramsList,
     Act::Shipped, Exit::Failed, Release::None, kUnchanged},
    {"AFailedInstallKeepsThePortableCopyAndTheUsersFile", Release::None,
     Beside::UsersFilesAndFolderInPlaceOfShortcut, Act::Shipped, Exit::Failed, Release::None,
     kUnchanged},
    {"AFolderWithForwardSlashesIsTheSameFolder", Release::Shipped, Beside::Nothing,
     Act::NewerElsewhereWithForwardSlashes, Exit::Done, Release::Newer, kElsewhere},
    {"AFolderWithDotDotIsRecordedResolved", Release::Shipped, Beside::Nothing,
     Act::NewerElsewhereThroughDotDot, Exit::Done, Release::Newer, kElsewhere},
    {"ASwitchAfterTheFolderIsAnErrorWithoutABox", Release::Shipped, Beside::Nothing,
     Act::NewerElsewhereThenSlashS, Exit::Failed, Release::Shipped, kUnchanged},
    {"TheLongestFolderInstallsAndUninstalls", Release::None, Beside::Nothing, Act::ShippedLongest,
     Exit::Done, Release::None, kNoCheck, Act::QuietUninstall},
    {"AFolderOverTheLongestIsAnError", Release::None, Beside::Nothing, Act::ShippedTooLong,
     Exit::Failed, Release::None, kUnchanged},
};

INSTANTIATE_TEST_SUITE_P(Installer, Silently, ::testing::ValuesIn(kSilentCases), ByName());

// -------------------------------------------------------------- the pages

// The screens the test goes through, known by the button that moves on
// (the wizard's button 1), or as a box of the program besides the wizard.
enum class Screen {
    Welcome,
    Folder,
    Finish,
    Confirm,
    Completed,
    Aborted,  // the page of an install that stopped
    InUseBox,
    DowngradeBox,
    QuitBox,
    Box  // any other box of the program: a message that it stops or refuses
};
// What the user does there. Type puts a folder into the folder page's field,
// and the next step is on the same page; Second... starts another Setup or
// uninstall while this screen waits, which must end with 5 and change
// nothing.
enum class Answer {
    Next,
    CloseKorvelAndRetry,
    Cancel,
    Yes,
    No,
    Ok,
    Type,
    SecondSetupSilently,
    SecondSetupAtThePages,
    SecondQuietUninstall,
    // Ends the program as Task Manager's End task does.
    EndTask
};

const char* ButtonOf(Screen s) {
    switch (s) {
        case Screen::Welcome:
            return "&Next >";
        case Screen::Folder:
            return "&Install";
        case Screen::Finish:
            return "&Finish";
        case Screen::Confirm:
            return "&Uninstall";
        case Screen::Completed:
            return "&Close";
        default:
            return "";
    }
}

struct Step {
    Screen screen;
    Answer answer;
    const char* says = "";              // a text that the screen shows
    std::string (*folder)() = nullptr;  // to type
};

enum class Program { Shipped, Newer, Uninstaller };
// What follows the installer's name on its command line.
enum class Arguments { None, OtherFolder, OtherFolderQuoted };

struct PagesCase {
    const char* name;
    Release installed;
    Program program;
    std::vector<Step> steps;
    Exit exitCode;
    Release after;
    unsigned checks;  // Check
    Arguments arguments = Arguments::None;
    std::string (*at)() = nullptr;  // where it is installed afterwards, if not as kElsewhere says
};

void PrintTo(const PagesCase& c, std::ostream* os) {
    *os << c.name;
}

// Drawn at the scale Windows is set to (125 %, 150 %), rather than at 100 %
// and blown up, blurred, by the platform: what Windows reads from the
// manifest. Wine draws every program at its scale, so the window cannot tell.
::testing::AssertionResult DrawnAtTheSystemScale(const std::string& exe) {
    std::string manifest = ManifestOf(exe);
    size_t setting = manifest.find("<dpiAware");
    if (setting != std::string::npos &&
        manifest.compare(manifest.find('>', setting), 16, ">true</dpiAware>") == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << exe << " is not DPI-aware: " << manifest;
}

// Started as the user who starts it, without asking for an administrator.
::testing::AssertionResult AsksForNoElevation(const std::string& exe) {
    std::string manifest = ManifestOf(exe);
    if (manifest.find("<requestedExecutionLevel level=\"asInvoker\"") != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << exe << " asks for more than the user's rights: " << manifest;
}

bool IsBox(Screen s) {
    return s == Screen::InUseBox || s == Screen::DowngradeBox || s == Screen::QuitBox ||
           s == Screen::Box;
}

const char* NameOf(Screen s) {
    switch (s) {
        case Screen::Welcome:
            return "the welcome page";
        case Screen::Folder:
            return "the folder page";
        case Screen::Finish:
            return "the finish page";
        case Screen::Confirm:
            return "the uninstaller's first page";
        case Screen::Completed:
            return "the uninstaller's last page";
        case Screen::Aborted:
            return "the page of a stopped install";
        case Screen::InUseBox:
            return "the box that KORVEL is running";
        case Screen::DowngradeBox:
            return "the question whether to downgrade";
        case Screen::QuitBox:
            return "the question whether to quit";
        case Screen::Box:
            return "a message";
    }
    return "";
}

struct Pages {
    HWND wizard;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectPage(HWND child, LPARAM out) {
    auto* pages = reinterpret_cast<Pages*>(out);
    if (GetAncestor(child, GA_PARENT) == pages->wizard && ClassOf(child) == facts::kDialogClass) {
        pages->found.push_back(child);
    }
    return TRUE;
}

// The dialogs right inside the wizard, in one list. Not one after another by
// FindWindowEx from the page before: from a page that the wizard is
// destroying as it moves on, Wine's server loops for ever in that call, and
// every program of the prefix waits on it (Wine 10, about one wizard in 60).
std::vector<HWND> PagesOf(HWND wizard) {
    Pages pages = {wizard, {}};
    EnumChildWindows(wizard, CollectPage, reinterpret_cast<LPARAM>(&pages));
    return pages.found;
}

// Whether the wizard shows the page of `s`: the page is a dialog inside it,
// shown once it has been filled; the page that works has a progress bar, and
// the wizard gives its buttons the texts of the page after (the Finish page's
// among them) before it shows that page.
bool ShowsAPage(HWND wizard, Screen s) {
    bool working = s == Screen::Completed || s == Screen::Aborted;
    for (HWND page : PagesOf(wizard)) {
        bool progress = FindWindowExA(page, nullptr, "msctls_progress32", nullptr) != nullptr;
        if (IsWindowVisible(page) && (working ? progress : s != Screen::Finish || !progress)) {
            return true;
        }
    }
    return false;
}

// The window of the program that shows `s`: the wizard (with Back, Next and
// Cancel) at that page, once it can be used, or a box besides it. Null if the
// program ends first, or nothing comes.
HWND WaitScreen(const Korvel& w, Screen s) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND d : VisibleDialogs(w.pid())) {
                HWND next = GetDlgItem(d, IDOK);
                bool wizard = next && GetDlgItem(d, IDCANCEL) && GetDlgItem(d, 3);
                // Stopped, the wizard has only Cancel to close it with.
                bool ready =
                    s == Screen::Aborted
                        ? IsWindowEnabled(GetDlgItem(d, IDCANCEL)) && !IsWindowEnabled(next)
                        : Text(next) == ButtonOf(s) && IsWindowEnabled(next);
                if (IsBox(s) ? !wizard : wizard && ready && ShowsAPage(d, s)) {
                    found = d;
                    return true;
                }
            }
            return !IsAlive(w);
        },
        kWindowTimeoutMs);
    return found;
}

std::string Missing(const Korvel& w, Screen s) {
    std::string what = std::string(NameOf(s)) + " did not come";
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(w.pi.hProcess, 0) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(w.pi.hProcess, &code)) {
        what += "; the program ended with " + std::to_string(code);
    }
    return what + "; it shows\n" + SeenOf(w.pid());
}

// What the program shows, for a step of it that failed.
std::string Shows(const Korvel& w, const std::string& step) {
    return step + "; the program shows\n" + SeenOf(w.pid());
}

// Saved for a review of the pages, when KORVEL_INSTALLER_SHOTS names a
// folder.
void SaveForReview(HWND window, const std::string& name) {
    std::string folder = Env("KORVEL_INSTALLER_SHOTS");
    if (!folder.empty()) {
        harness::SaveShot(window, folder + "\\" + Env("KORVEL_ARCH") + "-" + name + ".bmp");
    }
}

std::string CommandOf(Program p, Arguments a = Arguments::None) {
    if (p == Program::Uninstaller) {
        return ReadKey(HKEY_CURRENT_USER, kUninstallKey)["UninstallString"].data;
    }
    std::string command = Quoted(SetupOf(p == Program::Newer ? Release::Newer : Release::Shipped));
    if (a == Arguments::OtherFolder) {
        command += " /D=" + OtherDir();
    } else if (a == Arguments::OtherFolderQuoted) {
        command += " " + Quoted("/D=" + OtherDir());
    }
    return command;
}

// Starts a command at its pages, in a job that ends it, and what it started,
// with the test however the test ends.
::testing::AssertionResult StartAtThePages(Korvel& w, const std::string& command) {
    size_t quote = command.find('"', 1);
    std::string program = command.substr(1, quote - 1);
    std::string arguments = command.substr(std::min(quote + 2, command.size()));
    if (!Create(w, {}, -1, 0, program, arguments)) {
        return ::testing::AssertionFailure() << command << " did not start";
    }
    return ::testing::AssertionSuccess();
}

// Another Setup or uninstall, while one waits at its pages: it says so, if
// it has pages, ends with 5 and changes nothing.
void ExpectSecondRefused(Answer second, const std::string& shot) {
    Snapshot before = TakeInstall();
    if (second == Answer::SecondSetupAtThePages) {
        Korvel w;
        ASSERT_TRUE(StartAtThePages(w, CommandOf(Program::Shipped)));
        HWND box = WaitScreen(w, Screen::Box);
        ASSERT_TRUE(box) << Missing(w, Screen::Box);
        MessageBoxView view = ReadMessageBox(box);
        EXPECT_NE(view.text.find("is running already"), std::string::npos) << view.text;
        SaveForReview(box, shot);
        ASSERT_TRUE(Press(box, IDOK)) << Shows(w, "OK could not be pressed");
        DWORD code = WaitExit(w);
        EXPECT_EQ(code, Code(Exit::Busy)) << (code == STILL_ACTIVE ? Shows(w, "not ended") : "");
    } else {
        std::string command =
            second == Answer::SecondQuietUninstall
                ? ReadKey(HKEY_CURRENT_USER, kUninstallKey)["QuietUninstallString"].data
                : Quoted(SetupOf(Release::Newer)) + " /S /D=" + OtherDir();
        EXPECT_EQ(RunCommand(command), Code(Exit::Busy)) << command;
    }
    EXPECT_EQ(Differences(before, TakeInstall()), "") << "the second one changed the install";
}

class AtThePages : public ::testing::TestWithParam<PagesCase> {
  protected:
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
};

TEST_P(AtThePages, AsksWhatItMustAndEndsWithItsCode) {
    const PagesCase& c = GetParam();
    RemoveEverything();
    if (c.installed != Release::None) {
        ASSERT_EQ(RunCommand(Quoted(SetupOf(c.installed)) + " /S"), Code(Exit::Done))
            << "installing " << NameOf(c.installed);
    }
    WriteFile(Blocker(), "");
    // Ended after what is installed on it has gone, and before its folder.
    std::unique_ptr<TempDir> driveFolder;
    std::unique_ptr<FolderDrive> drive;
    if (c.checks & kOnASecondDrive) {
        driveFolder = std::make_unique<TempDir>();
        drive = std::make_unique<FolderDrive>(driveFolder->path);
        ASSERT_FALSE(drive->root.empty()) << "no drive could be made of " << driveFolder->path;
        SecondDriveRoot() = drive->root;
    }
    if (c.checks & kShortcutBlocked) {
        ASSERT_TRUE(CreateDirectoryA(ShortcutPath().c_str(), nullptr));
    }
    Korvel k;
    if (c.checks & kKorvelRunning) {
        ASSERT_TRUE(StartProgram(k, InstallDir() + "\\korvel.exe", InstallDir()));
    }
    Snapshot before = TakeInstall();

    std::vector<std::string> temporary = Sorted(ListDir(TempFolder()));
    std::string command = CommandOf(c.program, c.arguments);
    Korvel w;
    ASSERT_TRUE(StartAtThePages(w, command));
    std::string folder = c.arguments == Arguments::OtherFolder ? OtherDir() : InstallDir();
    bool first = true;
    bool closed = false;
    int shots = 0;
    std::string required;  // as the folder page said it last
    for (const Step& step : c.steps) {
        HWND window = WaitScreen(w, step.screen);
        ASSERT_TRUE(window) << Missing(w, step.screen);
        ASSERT_TRUE(Answers(window)) << Shows(
            w, std::string(NameOf(step.screen)) + " came, from a thread that does not answer");
        std::string shot = std::string(c.name) + "-" + std::to_string(++shots);
        if (IsBox(step.screen)) {
            HWND box = window;
            SaveForReview(box, shot);
            MessageBoxView view = ReadMessageBox(box);
            SCOPED_TRACE(view.text);
            EXPECT_NE(view.text.find(step.says), std::string::npos);
            if (step.screen == Screen::InUseBox) {
                EXPECT_NE(view.text.find(InstallDir() + "\\korvel.exe"), std::string::npos)
                    << "the box does not name the running program";
                EXPECT_NE(view.text.find("Close KORVEL"), std::string::npos);
                EXPECT_EQ(view.buttonIds, (std::vector<int>{IDRETRY, IDCANCEL}));
            } else if (step.screen == Screen::DowngradeBox) {
                EXPECT_NE(view.text.find("KORVEL " + VersionOf(Release::Newer) + " is installed"),
                          std::string::npos);
                EXPECT_EQ(view.buttonIds, (std::vector<int>{IDYES, IDNO}));
                LONG style = GetWindowLongA(GetDlgItem(box, IDNO), GWL_STYLE);
                EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "No is not the default";
            } else if (step.screen == Screen::Box) {
                EXPECT_EQ(view.buttonIds, (std::vector<int>{IDOK}));
            }
            if (step.answer == Answer::CloseKorvelAndRetry) {
                ASSERT_TRUE(ExitsWithZero(k));
                closed = true;
            }
            int id = step.answer == Answer::CloseKorvelAndRetry ? IDRETRY
                     : step.answer == Answer::Cancel            ? IDCANCEL
                     : step.answer == Answer::Yes               ? IDYES
                     : step.answer == Answer::No                ? IDNO
                                                                : IDOK;
            ASSERT_TRUE(Press(box, id)) << Shows(w, "its button could not be pressed");
            ASSERT_TRUE(WaitGone(box)) << Shows(w, std::string(NameOf(step.screen)) + " stayed");
            continue;
        }
        HWND wizard = window;
        if (first) {
            std::string program = command.substr(1, command.find('"', 1) - 1);
            EXPECT_TRUE(DrawnAtTheSystemScale(program));
            EXPECT_TRUE(AsksForNoElevation(program));
            first = false;
        }
        if (step.answer == Answer::Type) {
            HWND edit = nullptr;
            for (const Control& control : ControlsOf(wizard)) {
                edit = control.className == "Edit" ? control.window : edit;
            }
            folder = step.folder();
            ASSERT_FALSE(folder.empty()) << "no folder to type";
            DWORD_PTR ignored = 0;
            ASSERT_TRUE(edit && SendMessageTimeoutA(edit, WM_SETTEXT, 0,
                                                    reinterpret_cast<LPARAM>(folder.c_str()),
                                                    SMTO_BLOCK, kWindowTimeoutMs, &ignored));
        }
        if (step.screen == Screen::Aborted) {
            // What went wrong is in the details, shown as a user would.
            for (const Control& control : ControlsOf(wizard)) {
                if (control.className == "Button" && control.text == "Show &details") {
                    ASSERT_TRUE(Post(control.window, BM_CLICK, 0, 0));
                    ASSERT_TRUE(
                        WaitFor([&] { return !IsWindowVisible(control.window); }, kWindowTimeoutMs))
                        << Shows(w, "the details were not shown");
                }
            }
        }
        SaveForReview(wizard, shot);
        std::string text = AllText(wizard);
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(step.says), std::string::npos);
        if (step.screen == Screen::Welcome) {
            // Nobody can be running what is not installed.
            EXPECT_EQ(text.find("Close KORVEL") != std::string::npos, c.installed != Release::None);
            EXPECT_EQ(text.find("system files"), std::string::npos);
        } else if (step.screen == Screen::Folder || step.screen == Screen::Confirm) {
            std::vector<std::string> shown;
            for (const Control& control : ControlsOf(wizard)) {
                if (control.className == "Edit") {
                    shown.push_back(control.text);
                }
            }
            EXPECT_EQ(shown, std::vector<std::string>{folder}) << "the folder shown";
            for (const Control& control : ControlsOf(wizard)) {
                if (control.text.compare(0, 16, "Space required: ") == 0) {
                    required = control.text;
                }
            }
        } else if (step.screen == Screen::Finish) {
            // KORVEL is started, and the README is not shown, unless the user
            // says otherwise.
            std::map<std::string, DWORD_PTR> ticked;
            for (const Control& control : ControlsOf(wizard)) {
                if (control.className == "Button" && control.text.find("&Run") == 0) {
                    SendMessageTimeoutA(control.window, BM_GETCHECK, 0, 0, SMTO_BLOCK,
                                        kWindowTimeoutMs, &ticked["run"]);
                    // It would start KORVEL, which the test has no use for.
                    DWORD_PTR ignored = 0;
                    SendMessageTimeoutA(control.window, BM_SETCHECK, BST_UNCHECKED, 0, SMTO_BLOCK,
                                        kWindowTimeoutMs, &ignored);
                } else if (control.className == "Button" &&
                           control.text.find("Readme") != std::string::npos) {
                    SendMessageTimeoutA(control.window, BM_GETCHECK, 0, 0, SMTO_BLOCK,
                                        kWindowTimeoutMs, &ticked["readme"]);
                }
            }
            EXPECT_EQ(ticked, (std::map<std::string, DWORD_PTR>{{"readme", BST_UNCHECKED},
                                                                {"run", BST_CHECKED}}));
        }
        if (step.answer == Answer::EndTask) {
            ASSERT_TRUE(TerminateProcess(w.pi.hProcess, Code(Exit::EndTask)));
        } else if (step.answer == Answer::SecondSetupSilently ||
                   step.answer == Answer::SecondSetupAtThePages ||
                   step.answer == Answer::SecondQuietUninstall) {
            ASSERT_NO_FATAL_FAILURE(ExpectSecondRefused(step.answer, shot + "-second"));
        } else if (step.answer != Answer::Type) {
            ASSERT_TRUE(Press(wizard, step.answer == Answer::Cancel ? IDCANCEL : IDOK))
                << Shows(w, "its button could not be pressed");
        }
    }
    DWORD code = WaitExit(w);
    EXPECT_EQ(code, Code(c.exitCode)) << (code == STILL_ACTIVE ? Shows(w, "not ended") : "");

    bool endedByTask = std::any_of(c.steps.begin(), c.steps.end(),
                                   [](const Step& step) { return step.answer == Answer::EndTask; });
    if (endedByTask) {
        // What stays of a Setup ended so: NSIS's own folder of its plug-ins
        // and the bitmap of its Welcome and Finish pages, which NSIS removes
        // as Setup ends. Setup cannot remove it sooner, as it runs the
        // plug-ins from there (Windows deletes no program that runs), and
        // End task gives it no time to. Nothing of KORVEL.
        std::vector<std::string> added;
        std::vector<std::string> now = Sorted(ListDir(TempFolder()));
        std::set_difference(now.begin(), now.end(), temporary.begin(), temporary.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u) << ::testing::PrintToString(added);
        std::string plugins = TempFolder() + added[0];
        EXPECT_EQ(added[0].compare(0, 2, "ns"), 0) << added[0];
        EXPECT_EQ(Sorted(ListDir(plugins)),
                  (std::vector<std::string>{"System.dll", "modern-wizard.bmp", "nsDialogs.dll"}));
        RemoveTree(plugins);
    }
    std::string at = c.at ? c.at() : c.checks & kElsewhere ? OtherDir() : InstallDir();
    ExpectInstall(c.after, at);
    if (c.checks & kUnchanged) {
        EXPECT_EQ(Differences(before, TakeInstall()), "");
    }
    if (c.checks & kKorvelRunning && !closed) {
        ASSERT_TRUE(IsAlive(k)) << "KORVEL was ended";
        EXPECT_TRUE(ExitsWithZero(k));
    }
    if (c.checks & kSpaceAsInstalled) {
        // In KB as NSIS counts a file, each rounded up, shown with one
        // decimal, which below a megabyte is always 0.
        uint64_t kb = 0;
        for (const std::string& name : ListDir(at)) {
            kb += (ReadBytes(at + "\\" + name).size() + 1023) / 1024;
        }
        EXPECT_EQ(required, "Space required: " + std::to_string(kb) + ".0 KB");
    }
    if (c.checks & kStartsAndUninstalls) {
        // As the user starts it from there, and as Settings removes it.
        Korvel installed;
        ASSERT_TRUE(StartProgram(installed, at + "\\korvel.exe", at)) << at;
        EXPECT_TRUE(ExitsWithZero(installed));
        std::string quiet = ReadKey(HKEY_CURRENT_USER, kUninstallKey)["QuietUninstallString"].data;
        EXPECT_EQ(RunCommand(quiet), Code(Exit::Done)) << quiet;
        EXPECT_FALSE(Exists(at)) << at << " is left";
        ExpectInstall(Release::None, at);
        if (driveFolder) {
            EXPECT_EQ(ListDir(driveFolder->path), std::vector<std::string>{})
                << "left on the second drive";
        }
    }
}

const PagesCase kPagesCases[] = {
    {"FreshInstallSaysWhereItGoes",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next, "Setup will install KORVEL"},
      {Screen::Folder, Answer::Next, "in this folder, which it makes."},
      {Screen::Finish, Answer::Next, "has been installed in"}},
     Exit::Done,
     Release::Shipped,
     kSpaceAsInstalled},
    {"RepairSaysSo",
     Release::Shipped,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next, "Setup will install it again over itself, which repairs it."},
      {Screen::Folder, Answer::Next,
       "is installed in this folder, and Setup will install it again"},
      {Screen::Finish, Answer::Next, "has been repaired in"}},
     Exit::Done,
     Release::Shipped,
     kNoCheck},
    {"UpgradeWhileRunningRetriedOnceClosed",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Next, "Setup will upgrade it to"},
      {Screen::Folder, Answer::Next, "is installed in this folder, and Setup will upgrade it to"},
      {Screen::InUseBox, Answer::CloseKorvelAndRetry},
      {Screen::Finish, Answer::Next, "has been upgraded from"}},
     Exit::Done,
     Release::Newer,
     kKorvelRunning},
    {"UpgradeWhileRunningCancelled",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::InUseBox, Answer::Cancel}},
     Exit::InUse,
     Release::Shipped,
     kKorvelRunning | kUnchanged},
    {"AnotherFolderFromTheCommandLine",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Next, "and, once it is complete there, remove"},
      {Screen::Folder, Answer::Next, "in this folder, which it makes, then remove KORVEL"},
      {Screen::Finish, Answer::Next, "removed from"}},
     Exit::Done,
     Release::Newer,
     kElsewhere,
     Arguments::OtherFolder},
    {"AFolderTheUserTypes",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "in this folder, which it makes, then remove KORVEL",
       OtherDir},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next}},
     Exit::Done,
     Release::Newer,
     kElsewhere},
    {"AFolderThatCannotBeWrittenKeepsThePage",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "", UnwritableDir},
      {Screen::Folder, Answer::Next},
      {Screen::Box, Answer::Ok, "Choose another folder."},
      {Screen::Folder, Answer::Cancel},
      {Screen::QuitBox, Answer::Yes}},
     Exit::Cancelled,
     Release::None,
     kUnchanged},
    {"AFolderBelowAFileKeepsThePage",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "", BlockedDir},
      {Screen::Folder, Answer::Next},
      {Screen::Box, Answer::Ok, "Choose another folder."},
      {Screen::Folder, Answer::Cancel},
      {Screen::QuitBox, Answer::Yes}},
     Exit::Cancelled,
     Release::None,
     kUnchanged},
    {"AFreshInstallThatStopsSaysWhyAndLeavesNothing",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::Box, Answer::Ok, "KORVEL.lnk could not be written."},
      {Screen::Aborted, Answer::Cancel, "Stopped: the Start menu shortcut could not be written."}},
     Exit::Failed,
     Release::None,
     kUnchanged | kShortcutBlocked},
    {"AQuotedFolderIsRefusedWithItsReason",
     Release::Shipped,
     Program::Newer,
     {{Screen::Box, Answer::Ok, "without quotes"}},
     Exit::Failed,
     Release::Shipped,
     kUnchanged,
     Arguments::OtherFolderQuoted},
    {"ASilentSetupWhileOneWaits",
     Release::Shipped,
     Program::Shipped,
     {{Screen::Welcome, Answer::SecondSetupSilently},
      {Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next}},
     Exit::Done,
     Release::Shipped,
     kNoCheck},
    {"ASecondSetupAtThePagesWhileOneWaits",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::SecondSetupAtThePages},
      {Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next}},
     Exit::Done,
     Release::Shipped,
     kNoCheck},
    {"AQuietUninstallWhileSetupWaits",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::SecondQuietUninstall},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next}},
     Exit::Done,
     Release::Newer,
     kNoCheck},
    {"ASilentSetupWhileTheUninstallerWaits",
     Release::Shipped,
     Program::Uninstaller,
     {{Screen::Confirm, Answer::SecondSetupSilently},
      {Screen::Confirm, Answer::Next},
      {Screen::Completed, Answer::Next}},
     Exit::Done,
     Release::None,
     kNoCheck},
    {"UninstallWhileRunningRetriedOnceClosed",
     Release::Shipped,
     Program::Uninstaller,
     {{Screen::Confirm, Answer::Next},
      {Screen::InUseBox, Answer::CloseKorvelAndRetry},
      {Screen::Completed, Answer::Next}},
     Exit::Done,
     Release::None,
     kKorvelRunning},
    {"UninstallWhileRunningCancelled",
     Release::Shipped,
     Program::Uninstaller,
     {{Screen::Confirm, Answer::Next}, {Screen::InUseBox, Answer::Cancel}},
     Exit::InUse,
     Release::Shipped,
     kKorvelRunning | kUnchanged},
    {"CancelledAtTheFirstPage",
     Release::Shipped,
     Program::Newer,
     {{Screen::Welcome, Answer::Cancel}, {Screen::QuitBox, Answer::Yes}},
     Exit::Cancelled,
     Release::Shipped,
     kUnchanged},
    {"DowngradeAskedAndRefused",
     Release::Newer,
     Program::Shipped,
     {{Screen::DowngradeBox, Answer::No}},
     Exit::Downgrade,
     Release::Newer,
     kUnchanged},
    {"DowngradeAskedAndAccepted",
     Release::Newer,
     Program::Shipped,
     {{Screen::DowngradeBox, Answer::Yes},
      {Screen::Welcome, Answer::Next, "Setup will replace it with the older"},
      {Screen::Folder, Answer::Next, "and Setup will replace it with the older"},
      {Screen::Finish, Answer::Next, "has been replaced with the older"}},
     Exit::Done,
     Release::Shipped,
     kNoCheck},
    {"AFolderBelowADriveRootIsTaken",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "in this folder, which it makes.", BelowRootDir},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next, "has been installed in"}},
     Exit::Done,
     Release::Shipped,
     kStartsAndUninstalls,
     Arguments::None,
     BelowRootDir},
    {"AFolderOnASecondDriveIsTaken",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "in this folder, which it makes.", OnASecondDrive},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next, "has been installed in"}},
     Exit::Done,
     Release::Shipped,
     kOnASecondDrive | kStartsAndUninstalls,
     Arguments::None,
     OnASecondDrive},
    {"AFolderBeyondAsciiIsTaken",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "in this folder, which it makes.", NonAsciiDir},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next, "has been installed in"}},
     Exit::Done,
     Release::Shipped,
     kStartsAndUninstalls,
     Arguments::None,
     NonAsciiDir},
    {"AFolderOverTheLongestKeepsThePage",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Type, "", TooLongDir},
      {Screen::Folder, Answer::Next},
      {Screen::Box, Answer::Ok, "is 246 characters long, too long"},
      {Screen::Folder, Answer::Cancel},
      {Screen::QuitBox, Answer::Yes}},
     Exit::Cancelled,
     Release::None,
     kUnchanged},
    {"ASetupEndedOnTheStoppedPageLeavesNothing",
     Release::None,
     Program::Shipped,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::Box, Answer::Ok, "KORVEL.lnk could not be written."},
      {Screen::Aborted, Answer::EndTask, "Nothing of this install was left on the computer."}},
     Exit::EndTask,
     Release::None,
     kUnchanged | kShortcutBlocked},
};

INSTANTIATE_TEST_SUITE_P(Installer, AtThePages, ::testing::ValuesIn(kPagesCases), ByName());

}  // namespace
