// Drives a real korvel.exe from outside: starts it as a process in a fresh
// working directory, finds its windows, reads and presses its dialogs, and
// asks the probe library inside it what only the program itself sees.
// scenario.h builds the steps a user takes on top of this.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "facts.h"
#include "probe_protocol.h"
#include "wine.h"

namespace harness {

// How long one step of the program (a window appearing, a dialog closing, the
// process ending) may take before a test gives up on it. Only a program that
// has stopped answering comes near it: on two cores running the whole suite,
// no firmware test, the first open-file dialog of its process included, took
// more than 0.6 s.
constexpr DWORD kWindowTimeoutMs = 120000;
constexpr DWORD kExitTimeoutMs = kWindowTimeoutMs;
// Work made of many steps (notices stacking, about 70 ms each; dialogs being
// pressed away) takes as long as the machine's load makes it; it fails when no
// step has been made for this long, or when the whole has run past the cap.
constexpr DWORD kStallMs = 60000;
constexpr DWORD kWorkCapMs = 600000;
constexpr DWORD kPollMs = 10;

// The open-file dialog's file name field: an Edit inside this ComboBoxEx32,
// or, in the older dialog, an Edit of its own.
constexpr int kFileNameCombo = 0x47c;
constexpr int kOldFileNameEdit = 0x480;

// Polls until `done` holds or the time runs out; says which.
template <typename Predicate>
bool WaitFor(Predicate done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (done()) {
            return true;
        }
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(kPollMs);
    }
}

// Whether the process `pid`, one that Create started and whose Korvel is still
// in hand, has ended. Then it says so on stderr, with its exit code and the
// `step` that was being waited for.
bool EndedDuring(DWORD pid, const char* step);

// WaitFor for a step of the process `pid`: gives up as soon as the process
// has ended, and says so (EndedDuring).
template <typename Predicate>
bool WaitOn(DWORD pid, const char* step, Predicate done, DWORD timeoutMs) {
    bool ended = false;
    bool met = WaitFor([&] { return done() || (ended = EndedDuring(pid, step)); }, timeoutMs);
    return met && !ended;
}

// Polls until `done` holds. `progress` gives a value that changes whenever the
// work moves on (a count of windows, say): the wait fails once it has stood
// still for `stallMs`, or after `capMs` in all.
template <typename Predicate, typename Progress>
bool WaitProgress(Predicate done,
                  Progress progress,
                  DWORD stallMs = kStallMs,
                  DWORD capMs = kWorkCapMs) {
    DWORD start = GetTickCount();
    DWORD movedAt = start;
    auto last = progress();
    for (;;) {
        if (done()) {
            return true;
        }
        DWORD now = GetTickCount();
        auto current = progress();
        if (current != last) {
            last = current;
            movedAt = now;
        }
        if (now - movedAt > stallMs || now - start > capMs) {
            return false;
        }
        Sleep(kPollMs);
    }
}

// Names each case of a parameterised test after its record's `name`.
struct ByName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// A directory under the temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path + "\\" + name; }
};

// Removes a folder with everything in it, as far as nothing holds it; the
// wide form for names the ANSI code page cannot spell.
void RemoveTree(const std::string& dir);
void RemoveTree(const std::wstring& dir);

// The folder of the running test program, where korvel.exe and the probe are built.
std::string ProgramDir();

// The channel to the probe in one korvel.exe: made with the process, before
// the probe is loaded into it, and closed with it.
struct ProbeChannel {
    HANDLE mapping = nullptr;
    HANDLE requests = nullptr;
    HANDLE replies = nullptr;
    probe::Channel* shared = nullptr;
};

// One process that Create started, korvel.exe or another program. It runs in
// a job that ends it when the job's handle closes: in the destructor, or with
// the test program itself, however that ends (a timeout, a crash), since Wine
// detaches it from our own process.
struct Korvel {
    PROCESS_INFORMATION pi = {};
    HANDLE job = nullptr;
    HWND main = nullptr;
    HWND secondary = nullptr;
    ProbeChannel probe;    // korvel.exe's only
    bool running = false;  // its main thread has been let go

    Korvel() = default;
    ~Korvel();
    Korvel(const Korvel&) = delete;
    Korvel& operator=(const Korvel&) = delete;

    DWORD pid() const { return pi.dwProcessId; }
};

// CreateProcessA without inheritance, as far as it can be bounded: Wine waits
// without end for the new process to finish starting, and one that has not
// after kWindowTimeoutMs is ended, and the call fails, saying so.
bool StartProcess(const char* exe,
                  std::string commandLine,
                  DWORD flags,
                  const char* dir,
                  const STARTUPINFOA& si,
                  PROCESS_INFORMATION& pi);

// Creates a process suspended in `dir` (empty: the test's own current
// folder) and, unless `flags` hold CREATE_SUSPENDED, lets it run at once
// (Resume); waits for no window. With a show state, it goes into the start-up
// information as a user's shortcut would pass it; `flags` go to
// CreateProcess. Without `exe` it is the korvel.exe built here, which loads
// the probe before its own code runs (Resume). `exe` names another
// program (an installer), started as it is, with `arguments` after its name
// on the command line; StartProgram starts a copy of korvel.exe.
bool Create(Korvel& k,
            const std::string& dir,
            int showState = -1,
            DWORD flags = 0,
            std::string exe = {},
            const std::string& arguments = {});

// Lets a process that Create made suspended run. Into korvel.exe it has the
// main thread load the probe first (LoadInto), and returns once the probe's
// thread answers, which it does before the program's code runs, or once the
// program has ended. No thread is made in the program from outside.
bool Resume(Korvel& k);

// Waits for the main window of a created process to be shown.
bool WaitStarted(Korvel& k);

// Creates korvel.exe in `dir` and waits for its main window.
bool Start(Korvel& k, const std::string& dir, int showState = -1);
// The same with another korvel.exe, as a user's copy of the program.
bool StartProgram(Korvel& k, const std::string& exe, const std::string& dir, int showState = -1);

// Posts a message that a test relies on to a window of the program. Windows
// refuses posts beyond its quota of messages waiting in one thread's queue
// (10,000); then this waits for the program to drain it. False if the post
// could not be made (the window has gone, say).
[[nodiscard]] bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts a command as a menu choice does.
[[nodiscard]] bool Command(const Korvel& k, WORD id, WORD code = 0, LPARAM lParam = 0);

// Waits for the program to end and gives its exit code, or STILL_ACTIVE.
DWORD WaitExit(Korvel& k, DWORD timeoutMs = kExitTimeoutMs);

bool IsAlive(const Korvel& k);

// Top-level windows of the process, visible or not, of a class (or any).
std::vector<HWND> Windows(DWORD pid, const char* className = nullptr);
std::vector<HWND> VisibleDialogs(DWORD pid);

// Every wait below for a window or an answer of a process that Create started
// gives up as soon as that process has ended, saying so with its exit code.

// Waits until a visible dialog window of the process appears that is not in `known`.
HWND WaitNewDialog(DWORD pid,
                   const std::vector<HWND>& known = {},
                   DWORD timeoutMs = kWindowTimeoutMs);
bool WaitGone(HWND window, DWORD timeoutMs = kWindowTimeoutMs);

std::string Text(HWND window);
std::string ClassOf(HWND window);

// A message box as the user sees it.
struct MessageBoxView {
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;  // in child order
    std::vector<int> buttonIds;
    bool hasIcon = false;
    HWND owner = nullptr;
};
MessageBoxView ReadMessageBox(HWND box);

// Presses a dialog button the way a click does, once the dialog is enabled.
[[nodiscard]] bool Press(HWND dialog, int id);

// The open-file dialog of the process, once it is shown.
HWND WaitFileDialog(const Korvel& k);
// Types a name into the dialog's file name field and presses Open. The wide
// form types what an ANSI string cannot hold, as a user's keyboard can.
bool EnterFileName(HWND dialog, const std::string& name);
bool EnterFileName(HWND dialog, const std::wstring& name);

// Has a process that Create made suspended load a library on its own main
// thread as soon as it is let go: an APC queued to that thread, which the
// loader runs once it has bound the program's imports, before the program's
// entry point (Wine 8 and 10, 32- and 64-bit). Libraries queued so load in
// turn. No thread is made in the program for it: Wine starts a thread made in
// a running program inside whatever the program's thread is doing, even in
// the middle of an allocation, which 32-bit Wine then corrupts ("malloc():
// unsorted double linked list corrupted") or hangs in. Refused once the
// program runs; says whether the load was queued, and the library reports
// for itself whether it loaded.
bool LoadInto(const Korvel& k, const std::string& dll);

// Reads the program's state from inside through the probe library.
bool Inspect(const Korvel& k,
             probe::InspectReply& report,
             bool paintSecondary = false,
             bool countResources = false);

// Has the probe look a library up inside the program by its name alone, as
// the system's own DLLs do, and let it go again.
bool Lookup(const Korvel& k, const std::string& name, probe::LookupReply& reply);

// Has the probe find the program's own handles to the file at `path`, and
// read from each the access it was granted.
bool Held(const Korvel& k, const std::wstring& path, probe::HeldReply& reply);
bool Held(const Korvel& k, const std::string& path, probe::HeldReply& reply);

// The one wait for the program: returns once its thread has taken a message
// posted now, so that everything posted before has been handled (a command
// that opens a modal window is handled inside that window's loop, so this
// also returns while one is open). Then `modalOpen`, if given, says whether a
// dialog of the program existed at that moment: shown, or made and not yet
// shown, as a box that follows a closed dialog can be. False if the program
// did not take it.
bool Settle(const Korvel& k, bool* modalOpen = nullptr);

// How another program's open of the file fares while korvel holds it.
enum class Access { Free, SharingViolation, Missing, OtherError };
void PrintTo(Access access, std::ostream* os);
Access TryOpen(const std::string& path);
Access TryOpen(const std::wstring& path);
// Polls until the file reaches the expected state; a sharing violation, which
// only a running program can cause, is given up on once no program that
// Create started runs any more.
bool WaitAccess(const std::string& path, Access expected, DWORD timeoutMs = kWindowTimeoutMs);
bool WaitAccess(const std::wstring& path, Access expected, DWORD timeoutMs = kWindowTimeoutMs);

// Writes an icon file with one 32-bit image for each (size, colour).
struct IconImage {
    int size;
    COLORREF colour;
};
void WriteIcon(const std::string& path, const std::vector<IconImage>& images);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace harness
