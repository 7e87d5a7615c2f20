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

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "pe.h"
#include "release.h"
#include "scenario.h"
#include "snapshot.h"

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

// Nothing of KORVEL in the prefix, whatever the case before left.
void RemoveEverything() {
    RemoveTree(InstallDir());
    RemoveTree(OtherDir());
    RemoveDirectoryA(OtherDir().substr(0, OtherDir().find_last_of('\\')).c_str());
    DeleteFileA(ShortcutPath().c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallKey);
}

// Both folders, the shortcut and the entry, time for time.
Snapshot TakeInstall() {
    Snapshot s;
    for (const std::string& dir : {InstallDir(), OtherDir()}) {
        for (const auto& [name, entry] : Take(dir)) {
            s[dir + "\\" + name] = entry;
        }
    }
    s["shortcut"] = Take(KnownFolder(CSIDL_PROGRAMS))["KORVEL.lnk"];
    SnapRegistry(HKEY_CURRENT_USER, std::string("HKCU\\") + kUninstallKey, s);
    return s;
}

// What is installed: one copy of `installed` in `dir`, with its entry and
// its shortcut, and nothing in the other folder; or nothing at all.
void ExpectInstall(Release installed, const std::string& dir) {
    std::string other = dir == InstallDir() ? OtherDir() : InstallDir();
    if (installed == Release::Stopped) {
        EXPECT_EQ(EntriesNamedKorvel(), 1) << "the entry went, though the uninstall did not finish";
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"uninstall.exe"});
        EXPECT_FALSE(Exists(ShortcutPath())) << "the shortcut is left";
        return;
    }
    if (installed == Release::None) {
        EXPECT_FALSE(Exists(InstallDir())) << InstallDir() << " is left";
        EXPECT_FALSE(Exists(OtherDir())) << OtherDir() << " is left";
        EXPECT_FALSE(Exists(ShortcutPath())) << "the shortcut is left";
        EXPECT_EQ(EntriesNamedKorvel(), 0) << "the entry is left";
        return;
    }
    EXPECT_EQ(EntriesNamedKorvel(), 1);
    std::map<std::string, RegValue> entry = ReadKey(HKEY_CURRENT_USER, kUninstallKey);
    EXPECT_EQ(entry["DisplayVersion"].data, VersionOf(installed));
    EXPECT_EQ(entry["InstallLocation"].data, dir);
    EXPECT_EQ(Sorted(ListDir(dir)), (std::vector<std::string>{"README.txt", "korvel.exe",
                                                              "korvel.ico", "uninstall.exe"}));
    std::string program = ReadBytes(dir + "\\korvel.exe");
    EXPECT_TRUE(program == ProgramOf(installed))
        << "korvel.exe is not " << NameOf(installed)
        << (program == ProgramOf(installed == Release::Newer ? Release::Shipped : Release::Newer)
                ? ", but the other"
                : "");
    EXPECT_FALSE(Exists(other)) << other << " is there too";
    Shortcut shortcut = ReadShortcut(ShortcutPath());
    EXPECT_TRUE(shortcut.read) << "no shortcut";
    EXPECT_EQ(shortcut.target, dir + "\\korvel.exe");
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// --------------------------------------------------------------- silently

// What is there besides the install when the command runs.
enum class Beside { Nothing, KorvelRunning, PortableKorvelRunning, FolderInPlaceOfReadme };
enum class Act {
    Shipped,
    Newer,
    NewerElsewhere,
    QuietUninstall,
    UninstallStringWithS,
    QuietUninstallByAnotherPath
};

// The same file by another name: Wine shows the host's files as drive Z:.
std::string OnDriveZ(const std::string& path) {
    auto toUnix = reinterpret_cast<char* (*)(const wchar_t*)>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char* unix = toUnix ? toUnix(wide) : nullptr;
    if (!unix) {
        return {};
    }
    std::string z = std::string("Z:") + unix;
    HeapFree(GetProcessHeap(), 0, unix);
    std::replace(z.begin(), z.end(), '/', '\\');
    return z;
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
        case Act::QuietUninstall:
            return entry["QuietUninstallString"].data;
        case Act::UninstallStringWithS:
            // As tools do that know NSIS uninstallers but not this entry.
            return entry["UninstallString"].data + " /S";
        case Act::QuietUninstallByAnotherPath:
            // The uninstaller cannot tell that it is the installed one, so it
            // cannot move its own file away: a removal that fails.
            return Quoted(OnDriveZ(InstallDir() + "\\uninstall.exe")) + " /S _?=" + InstallDir();
    }
    return {};
}

struct SilentCase {
    const char* name;
    Release installed;
    Beside beside;
    Act act;
    DWORD exitCode;
    Release after;
    bool elsewhere;  // installed in OtherDir() afterwards
    bool unchanged;  // the install as it was, time for time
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
        ASSERT_EQ(RunCommand(Quoted(SetupOf(c.installed)) + " /S"), 0u)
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
    }
    Snapshot before = TakeInstall();

    std::string command = CommandLine(c.act);
    EXPECT_EQ(RunCommand(command), c.exitCode) << command;

    ExpectInstall(c.after, c.elsewhere ? OtherDir() : InstallDir());
    if (c.unchanged) {
        EXPECT_EQ(Differences(before, TakeInstall()), "");
    }
    if (running) {
        ASSERT_TRUE(IsAlive(k)) << "KORVEL was ended";
        EXPECT_TRUE(ExitsWithZero(k));
    }
}

// Exit codes: 0 done, 2 failed, 3 KORVEL in use, 4 downgrade refused.
const SilentCase kSilentCases[] = {
    {"SameVersionRepairs", Release::Shipped, Beside::Nothing, Act::Shipped, 0, Release::Shipped,
     false, false},
    {"NewerUpgrades", Release::Shipped, Beside::Nothing, Act::Newer, 0, Release::Newer, false,
     false},
    {"OlderIsRefused", Release::Newer, Beside::Nothing, Act::Shipped, 4, Release::Newer, false,
     true},
    {"SameVersionWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::Shipped, 3,
     Release::Shipped, false, true},
    {"NewerWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::Newer, 3, Release::Shipped,
     false, true},
    {"OlderWhileRunning", Release::Newer, Beside::KorvelRunning, Act::Shipped, 4, Release::Newer,
     false, true},
    {"SameVersionBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning,
     Act::Shipped, 0, Release::Shipped, false, false},
    {"NewerBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning, Act::Newer, 0,
     Release::Newer, false, false},
    {"OlderBesideAPortableCopy", Release::Newer, Beside::PortableKorvelRunning, Act::Shipped, 4,
     Release::Newer, false, true},
    {"AFileThatCannotBeWrittenFails", Release::Shipped, Beside::FolderInPlaceOfReadme, Act::Newer,
     2, Release::Shipped, false, true},
    {"AnotherFolderMovesTheInstall", Release::Shipped, Beside::Nothing, Act::NewerElsewhere, 0,
     Release::Newer, true, false},
    {"AnotherFolderWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::NewerElsewhere, 3,
     Release::Shipped, false, true},
    {"QuietUninstallRemovesAll", Release::Shipped, Beside::Nothing, Act::QuietUninstall, 0,
     Release::None, false, false},
    {"QuietUninstallWhileRunning", Release::Shipped, Beside::KorvelRunning, Act::QuietUninstall, 3,
     Release::Shipped, false, true},
    {"QuietUninstallBesideAPortableCopy", Release::Shipped, Beside::PortableKorvelRunning,
     Act::QuietUninstall, 0, Release::None, false, false},
    {"UninstallStringWithSlashSRemovesAll", Release::Shipped, Beside::Nothing,
     Act::UninstallStringWithS, 0, Release::None, false, false},
    {"UninstallThatCannotRemoveItselfFailsAndKeepsTheEntry", Release::Shipped, Beside::Nothing,
     Act::QuietUninstallByAnotherPath, 2, Release::Stopped, false, false},
};

INSTANTIATE_TEST_SUITE_P(Installer, Silently, ::testing::ValuesIn(kSilentCases), ByName());

// -------------------------------------------------------------- the pages

// A control's text as the user sees it; an edit control of another process
// gives it only when asked.
std::string ControlText(HWND control) {
    char buffer[1024] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                        SMTO_BLOCK, kWindowTimeoutMs, &length);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

struct Control {
    HWND window;
    std::string className;
    std::string text;
};

BOOL CALLBACK CollectVisible(HWND child, LPARAM out) {
    if (IsWindowVisible(child)) {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
    }
    return TRUE;
}

std::vector<Control> ControlsOf(HWND top) {
    std::vector<HWND> found;
    EnumChildWindows(top, CollectVisible, reinterpret_cast<LPARAM>(&found));
    std::vector<Control> controls;
    for (HWND child : found) {
        controls.push_back({child, ClassOf(child), ControlText(child)});
    }
    return controls;
}

std::string AllText(HWND top) {
    std::string text;
    for (const Control& c : ControlsOf(top)) {
        text += c.text + "\n";
    }
    return text;
}

// The screens the test goes through, known by the button that moves on
// (the wizard's button 1), or as a box of the program besides the wizard.
enum class Screen { Welcome, Folder, Finish, Confirm, Completed, InUseBox, DowngradeBox, QuitBox };
enum class Answer { Next, CloseKorvelAndRetry, Cancel, Yes, No };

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
};

enum class Program { Shipped, Newer, Uninstaller };

struct PagesCase {
    const char* name;
    Release installed;
    bool running;  // KORVEL from the install folder
    Program program;
    std::vector<Step> steps;
    DWORD exitCode;
    Release after;
    bool unchanged;
};

void PrintTo(const PagesCase& c, std::ostream* os) {
    *os << c.name;
}

// The manifest that Windows reads from a program before it starts it.
std::string ManifestOf(const std::string& exe) {
    std::string text;
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST) : nullptr) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        text.assign(bytes ? bytes : "", bytes ? SizeofResource(module, found) : 0);
    }
    if (module) {
        FreeLibrary(module);
    }
    return text;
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

bool IsBox(Screen s) {
    return s == Screen::InUseBox || s == Screen::DowngradeBox || s == Screen::QuitBox;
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
        case Screen::InUseBox:
            return "the box that KORVEL is running";
        case Screen::DowngradeBox:
            return "the question whether to downgrade";
        case Screen::QuitBox:
            return "the question whether to quit";
    }
    return "";
}

// Whether the wizard shows a page: the page is a dialog inside it, shown
// once it has been filled.
bool ShowsAPage(HWND wizard) {
    for (HWND page = FindWindowExA(wizard, nullptr, facts::kDialogClass, nullptr); page;
         page = FindWindowExA(wizard, page, facts::kDialogClass, nullptr)) {
        if (IsWindowVisible(page)) {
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
                if (IsBox(s) ? !wizard
                             : wizard && Text(next) == ButtonOf(s) && IsWindowEnabled(next) &&
                                   ShowsAPage(d)) {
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
    return what;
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
        ASSERT_EQ(RunCommand(Quoted(SetupOf(c.installed)) + " /S"), 0u)
            << "installing " << NameOf(c.installed);
    }
    Korvel k;
    if (c.running) {
        ASSERT_TRUE(StartProgram(k, InstallDir() + "\\korvel.exe", InstallDir()));
    }
    Snapshot before = TakeInstall();

    std::string command =
        c.program == Program::Uninstaller
            ? ReadKey(HKEY_CURRENT_USER, kUninstallKey)["UninstallString"].data
            : Quoted(SetupOf(c.program == Program::Newer ? Release::Newer : Release::Shipped));
    size_t quote = command.find('"', 1);
    std::string program = command.substr(1, quote - 1);
    std::string arguments = command.substr(std::min(quote + 2, command.size()));
    // In a job that ends it, and what it started, with the test however the
    // test ends.
    Korvel w;
    ASSERT_TRUE(Create(w, {}, -1, 0, program, arguments)) << command;
    bool first = true;
    bool closed = false;
    for (const Step& step : c.steps) {
        HWND window = WaitScreen(w, step.screen);
        ASSERT_TRUE(window) << Missing(w, step.screen);
        if (IsBox(step.screen)) {
            HWND box = window;
            MessageBoxView view = ReadMessageBox(box);
            if (step.screen == Screen::InUseBox) {
                SCOPED_TRACE(view.text);
                EXPECT_NE(view.text.find(InstallDir() + "\\korvel.exe"), std::string::npos)
                    << "the box does not name the running program";
                EXPECT_NE(view.text.find("Close KORVEL"), std::string::npos);
                EXPECT_EQ(view.buttonIds, (std::vector<int>{IDRETRY, IDCANCEL}));
            } else if (step.screen == Screen::DowngradeBox) {
                SCOPED_TRACE(view.text);
                EXPECT_NE(view.text.find("KORVEL " + VersionOf(Release::Newer) + " is installed"),
                          std::string::npos);
                EXPECT_EQ(view.buttonIds, (std::vector<int>{IDYES, IDNO}));
                LONG style = GetWindowLongA(GetDlgItem(box, IDNO), GWL_STYLE);
                EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "No is not the default";
            }
            if (step.answer == Answer::CloseKorvelAndRetry) {
                ASSERT_TRUE(ExitsWithZero(k));
                closed = true;
            }
            int id = step.answer == Answer::CloseKorvelAndRetry ? IDRETRY
                     : step.answer == Answer::Cancel            ? IDCANCEL
                     : step.answer == Answer::Yes               ? IDYES
                                                                : IDNO;
            ASSERT_TRUE(Press(box, id));
            ASSERT_TRUE(WaitGone(box));
            continue;
        }
        HWND wizard = window;
        if (first) {
            EXPECT_TRUE(DrawnAtTheSystemScale(program));
            first = false;
        }
        std::string text = AllText(wizard);
        if (step.screen == Screen::Welcome) {
            SCOPED_TRACE(text);
            EXPECT_NE(text.find("Close KORVEL"), std::string::npos);
            EXPECT_EQ(text.find("system files"), std::string::npos);
        } else if (step.screen == Screen::Folder || step.screen == Screen::Confirm) {
            std::vector<std::string> shown;
            for (const Control& control : ControlsOf(wizard)) {
                if (control.className == "Edit") {
                    shown.push_back(control.text);
                }
            }
            EXPECT_EQ(shown, std::vector<std::string>{InstallDir()}) << "the folder shown";
        } else if (step.screen == Screen::Finish) {
            // It would start KORVEL, which the test has no use for.
            for (const Control& control : ControlsOf(wizard)) {
                if (control.className == "Button" && control.text.find("&Run") == 0) {
                    DWORD_PTR ignored = 0;
                    SendMessageTimeoutA(control.window, BM_SETCHECK, BST_UNCHECKED, 0, SMTO_BLOCK,
                                        kWindowTimeoutMs, &ignored);
                }
            }
        }
        ASSERT_TRUE(Press(wizard, step.answer == Answer::Cancel ? IDCANCEL : IDOK));
    }
    EXPECT_EQ(WaitExit(w), c.exitCode);

    ExpectInstall(c.after, InstallDir());
    if (c.unchanged) {
        EXPECT_EQ(Differences(before, TakeInstall()), "");
    }
    if (c.running && !closed) {
        ASSERT_TRUE(IsAlive(k)) << "KORVEL was ended";
        EXPECT_TRUE(ExitsWithZero(k));
    }
}

// Exit codes: 0 done, 1 cancelled at the pages, 3 KORVEL in use (Cancel), 4 downgrade
// refused (No).
const PagesCase kPagesCases[] = {
    {"UpgradeWhileRunningRetriedOnceClosed",
     Release::Shipped,
     true,
     Program::Newer,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::InUseBox, Answer::CloseKorvelAndRetry},
      {Screen::Finish, Answer::Next}},
     0,
     Release::Newer,
     false},
    {"UpgradeWhileRunningCancelled",
     Release::Shipped,
     true,
     Program::Newer,
     {{Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::InUseBox, Answer::Cancel}},
     3,
     Release::Shipped,
     true},
    {"UninstallWhileRunningRetriedOnceClosed",
     Release::Shipped,
     true,
     Program::Uninstaller,
     {{Screen::Confirm, Answer::Next},
      {Screen::InUseBox, Answer::CloseKorvelAndRetry},
      {Screen::Completed, Answer::Next}},
     0,
     Release::None,
     false},
    {"UninstallWhileRunningCancelled",
     Release::Shipped,
     true,
     Program::Uninstaller,
     {{Screen::Confirm, Answer::Next}, {Screen::InUseBox, Answer::Cancel}},
     3,
     Release::Shipped,
     true},
    {"CancelledAtTheFirstPage",
     Release::Shipped,
     false,
     Program::Newer,
     {{Screen::Welcome, Answer::Cancel}, {Screen::QuitBox, Answer::Yes}},
     1,
     Release::Shipped,
     true},
    {"DowngradeAskedAndRefused",
     Release::Newer,
     false,
     Program::Shipped,
     {{Screen::DowngradeBox, Answer::No}},
     4,
     Release::Newer,
     true},
    {"DowngradeAskedAndAccepted",
     Release::Newer,
     false,
     Program::Shipped,
     {{Screen::DowngradeBox, Answer::Yes},
      {Screen::Welcome, Answer::Next},
      {Screen::Folder, Answer::Next},
      {Screen::Finish, Answer::Next}},
     0,
     Release::Shipped,
     false},
};

INSTANTIATE_TEST_SUITE_P(Installer, AtThePages, ::testing::ValuesIn(kPagesCases), ByName());

}  // namespace
