#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "shared_names.h"
#include "ui.h"

namespace harness {

namespace {

// Reads the thread's last error, so it has to be called before any other system call can replace
// it. Text beyond 127 characters is cut.
std::string LastErrorText(const char* what) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s failed: error %lu", what,
                  static_cast<unsigned long>(GetLastError()));
    return buffer;
}

// Travels to CollectWindow as the LPARAM of EnumWindows. A null className takes windows of every
// class.
struct EnumState {
    DWORD pid;
    const char* className;
    std::vector<HWND>* out;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM lParam) {
    auto* state = reinterpret_cast<EnumState*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == state->pid &&
        (state->className == nullptr || ClassOf(window) == state->className)) {
        state->out->push_back(window);
    }
    // TRUE asks for the next window; FALSE would end the enumeration at the first one.
    return TRUE;
}

// The processes that Create started whose Korvel is still in hand, by id.
struct Started {
    SRWLOCK lock = SRWLOCK_INIT;
    // The handles are borrowed: the Korvel owns them, and takes its entry out before it closes its
    // handle.
    std::map<DWORD, HANDLE> processes;
};

Started& StartedProcesses() {
    // Built on the first call, so it exists whichever code asks for it first.
    static Started started;
    return started;
}

void Track(DWORD pid, HANDLE process) {
    Started& s = StartedProcesses();
    AcquireSRWLockExclusive(&s.lock);
    s.processes[pid] = process;
    ReleaseSRWLockExclusive(&s.lock);
}

void Untrack(DWORD pid) {
    Started& s = StartedProcesses();
    AcquireSRWLockExclusive(&s.lock);
    s.processes.erase(pid);
    ReleaseSRWLockExclusive(&s.lock);
}

// The process's handle, or none if Create did not start it.
HANDLE Tracked(DWORD pid) {
    // The lock covers the lookup only. The handle stays usable just as long as its Korvel exists,
    // so that Korvel must not be destroyed while a caller works with the result.
    Started& s = StartedProcesses();
    AcquireSRWLockShared(&s.lock);
    auto it = s.processes.find(pid);
    HANDLE process = it == s.processes.end() ? nullptr : it->second;
    ReleaseSRWLockShared(&s.lock);
    return process;
}

bool AnyTrackedRunning() {
    Started& s = StartedProcesses();
    AcquireSRWLockShared(&s.lock);
    bool running = false;
    for (const auto& [pid, process] : s.processes) {
        // A wait of 0 ms is a mere query: WAIT_TIMEOUT means that the process has not ended. With
        // no process on record the answer is false.
        running = running || WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    }
    ReleaseSRWLockShared(&s.lock);
    return running;
}

}  // namespace

bool EndedDuring(DWORD pid, const char* step) {
    HANDLE process = Tracked(pid);
    // A process handle becomes signalled when the process ends. An id that is not on record gives
    // false, so a wait on such a process simply runs until its own condition or its timeout.
    if (!process || WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    std::fprintf(stderr, "process %lu has ended, with code 0x%08lx, while waiting for %s\n",
                 static_cast<unsigned long>(pid), static_cast<unsigned long>(code), step);
    return true;
}

// Wide names, so that files a test made under names the ANSI code page cannot
// spell go too.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                // In a do-while loop, continue goes to the condition, so the search still moves on
                // to the next entry. Following these two names would recurse into the same folder
                // or its parent.
                continue;
            }
            std::wstring path = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFile refuses a read-only file, so the attributes are cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        // An open search keeps the folder in use, so it has to be closed before the folder itself
        // is removed.
        FindClose(find);
    }
    // Succeeds only on an empty folder. One file still held below therefore keeps each folder
    // above it, and callers that care look whether the folder is gone.
    RemoveDirectoryW(dir.c_str());
}

void RemoveTree(const std::string& dir) {
    wchar_t wide[MAX_PATH + 64] = {};
    MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, wide, MAX_PATH + 64);
    RemoveTree(std::wstring(wide));
}

TempDir::TempDir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // Shared by every TempDir of this test program, while the process id keeps programs running
    // side by side apart. In process 1234 the third name tried ends in korvel-1234-3.
    static LONG counter = 0;
    for (;;) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%skorvel-%lu-%ld", base,
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<long>(InterlockedIncrement(&counter)));
        if (CreateDirectoryA(name, nullptr)) {
            path = name;
            return;
        }
        // A folder left under this name by an earlier process with the same id only costs a
        // number: the loop tries the next. Any other error leaves `path` empty, and the destructor
        // then removes nothing.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "%s\n", LastErrorText("CreateDirectory").c_str());
            return;
        }
    }
}

TempDir::~TempDir() {
    if (!path.empty()) {
        wchar_t wide[MAX_PATH + 64] = {};
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH + 64);
        // A program that has just ended may still hold the folder as its
        // current directory for a while, seconds under Wine when it is busy.
        WaitFor(
            [&] {
                // Each poll repeats the whole removal, so what has been released since the last
                // one goes now.
                RemoveTree(wide);
                return GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES;
            },
            kExitTimeoutMs);
        if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) {
            std::fprintf(stderr, "TempDir: %s is left behind\n", path.c_str());
        }
    }
}

std::string ProgramDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    // Cuts at the last separator and leaves it out, so callers add their own backslash.
    return s.substr(0, s.find_last_of("\\/"));
}

Korvel::~Korvel() {
    // Still null if the process was never created, and then there is nothing to end or close.
    if (pi.hProcess) {
        // Comes before the handle is closed: a wait that found the entry later would query a
        // closed handle, or another object that had been given the same value.
        Untrack(pi.dwProcessId);
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 99);
            // TerminateProcess returns before the process is gone. Waiting lets it release its
            // files and its current folder, which a TempDir declared before this Korvel removes
            // right afterwards.
            WaitForSingleObject(pi.hProcess, kExitTimeoutMs);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (job) {
        // The last handle to the job: closing it also ends processes that the program started and
        // that are still in the job.
        CloseHandle(job);
    }
    if (probe.shared) {
        UnmapViewOfFile(probe.shared);
    }
    // Each may be null: another program gets no channel, and MakeProbeChannel can fail halfway and
    // leaves the clean-up to this loop.
    for (HANDLE h : {probe.mapping, probe.requests, probe.replies}) {
        if (h) {
            CloseHandle(h);
        }
    }
}

namespace {

// What StartProcess hands to the thread that makes the call, and what comes
// back; on the heap, since a call that never returns keeps it.
struct StartCall {
    std::string exe;
    std::string commandLine;
    DWORD flags = 0;
    std::string dir;
    STARTUPINFOA si = {};
    PROCESS_INFORMATION pi = {};
    BOOL made = FALSE;
    DWORD error = 0;
};

DWORD WINAPI MakeStartCall(void* param) {
    auto* call = static_cast<StartCall*>(param);
    call->made =
        CreateProcessA(call->exe.empty() ? nullptr : call->exe.c_str(), &call->commandLine[0],
                       nullptr, nullptr, FALSE, call->flags, nullptr,
                       call->dir.empty() ? nullptr : call->dir.c_str(), &call->si, &call->pi);
    call->error = GetLastError();
    return 0;
}

// The processes of ours that are not in `before`.
std::vector<DWORD> NewDescendants(const std::vector<DWORD>& before) {
    std::vector<DWORD> found;
    for (DWORD pid : Descendants(GetCurrentProcessId())) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            found.push_back(pid);
        }
    }
    return found;
}

}  // namespace

bool StartProcess(const char* exe,
                  std::string commandLine,
                  DWORD flags,
                  const char* dir,
                  const STARTUPINFOA& si,
                  PROCESS_INFORMATION& pi) {
    std::vector<DWORD> before = Descendants(GetCurrentProcessId());
    auto* call = new StartCall;
    call->exe = exe ? exe : "";
    call->commandLine = commandLine;
    call->flags = flags;
    call->dir = dir ? dir : "";
    call->si = si;
    HANDLE thread = CreateThread(nullptr, 0, MakeStartCall, call, 0, nullptr);
    if (!thread) {
        std::fprintf(stderr, "%s\n", LastErrorText("CreateThread").c_str());
        delete call;
        return false;
    }
    if (WaitForSingleObject(thread, kWindowTimeoutMs) != WAIT_OBJECT_0) {
        // The call returns once the process that does not start has ended.
        std::string seen;
        for (DWORD pid : NewDescendants(before)) {
            seen += SeenOf(pid);
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                TerminateProcess(process, 99);
                CloseHandle(process);
            }
        }
        std::fprintf(stderr, "%s had not started after %lu ms; ended:\n%s", commandLine.c_str(),
                     static_cast<unsigned long>(kWindowTimeoutMs), seen.c_str());
        if (WaitForSingleObject(thread, kWindowTimeoutMs) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "CreateProcess did not return even then\n");
            CloseHandle(thread);
            return false;  // the call keeps what it was given
        }
        if (call->made) {
            CloseHandle(call->pi.hThread);
            CloseHandle(call->pi.hProcess);
        }
        CloseHandle(thread);
        delete call;
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    CloseHandle(thread);
    bool made = call->made != FALSE;
    pi = call->pi;
    DWORD error = call->error;
    delete call;
    SetLastError(error);
    return made;
}

namespace {

// The probe's channel for this process, made before anything can load the
// probe; it opens what is made here, by name.
bool MakeProbeChannel(Korvel& k) {
    char name[64];
    // The names are made from the process id, so the channel cannot exist before CreateProcess has
    // returned.
    SharedName(probe::kChannelName, k.pid(), name, sizeof name);
    k.probe.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(probe::Channel), name);
    k.probe.shared = k.probe.mapping
                         ? static_cast<probe::Channel*>(MapViewOfFile(
                               k.probe.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(probe::Channel)))
                         : nullptr;
    SharedName(probe::kRequestEventName, k.pid(), name, sizeof name);
    // Auto-reset and not signalled at first, as is the reply event: each signal releases one wait
    // and is used up by it.
    k.probe.requests = CreateEventA(nullptr, FALSE, FALSE, name);
    SharedName(probe::kReplyEventName, k.pid(), name, sizeof name);
    k.probe.replies = CreateEventA(nullptr, FALSE, FALSE, name);
    if (!k.probe.shared || !k.probe.requests || !k.probe.replies) {
        std::fprintf(stderr, "%s\n", LastErrorText("the probe's channel").c_str());
        return false;
    }
    // Has to happen before the probe is loaded, or it would wipe what the probe has reported.
    // `ready` thus reads as false until the probe sets it, and the first request gets number 1
    // while `answered` is still 0.
    std::memset(k.probe.shared, 0, sizeof *k.probe.shared);
    return true;
}

// Waits for the probe's thread to say that it runs, which it does once the
// program's main thread has loaded the probe, or for the program to end.
bool WaitProbe(const Korvel& k) {
    const HANDLE ends[] = {k.probe.replies, k.pi.hProcess};
    DWORD woken = WaitForMultipleObjects(2, ends, FALSE, kWindowTimeoutMs);
    if (woken == WAIT_OBJECT_0) {
        return true;
    }
    if (woken != WAIT_OBJECT_0 + 1 || !EndedDuring(k.pid(), "the probe")) {
        std::fprintf(stderr, "the probe did not start within %lu ms\n",
                     static_cast<unsigned long>(kWindowTimeoutMs));
    }
    std::fprintf(stderr, "%s\n",
                 k.probe.shared->ready ? "the probe had loaded, but its thread had not started"
                                       : "the probe had not loaded");
    return false;
}

// Creates `exe` suspended in its job, with the probe's channel if it is to be
// `probed`, and lets it run unless the flags keep it suspended.
bool Launch(Korvel& k,
            const std::string& dir,
            int showState,
            DWORD flags,
            const std::string& exe,
            const std::string& arguments,
            bool probed) {
    k.job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!k.job || !SetInformationJobObject(k.job, JobObjectExtendedLimitInformation, &limits,
                                           sizeof limits)) {
        std::fprintf(stderr, "%s\n", LastErrorText("the job object").c_str());
        return false;
    }
    std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (showState >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(showState);
    }
    // Suspended until it is in its job, so that nothing it does escapes it.
    if (!StartProcess(exe.c_str(), commandLine, flags | CREATE_SUSPENDED,
                      dir.empty() ? nullptr : dir.c_str(), si, k.pi)) {
        std::fprintf(stderr, "%s\n", LastErrorText("CreateProcess").c_str());
        return false;
    }
    Track(k.pid(), k.pi.hProcess);
    if (!AssignProcessToJobObject(k.job, k.pi.hProcess)) {
        std::fprintf(stderr, "%s\n", LastErrorText("AssignProcessToJobObject").c_str());
        TerminateProcess(k.pi.hProcess, 99);
        return false;
    }
    if (probed && !MakeProbeChannel(k)) {
        TerminateProcess(k.pi.hProcess, 99);
        return false;
    }
    return (flags & CREATE_SUSPENDED) || Resume(k);
}

}  // namespace

bool Create(Korvel& k,
            const std::string& dir,
            int showState,
            DWORD flags,
            std::string exe,
            const std::string& arguments) {
    // Read before `exe` is filled in, since afterwards it is not empty in either case.
    bool probed = exe.empty();
    if (probed) {
        exe = ProgramDir() + "\\" + facts::kProgram;
    }
    return Launch(k, dir, showState, flags, exe, arguments, probed);
}

bool Resume(Korvel& k) {
    if (k.probe.shared && !LoadInto(k, ProgramDir() + "\\korvel_probe.dll")) {
        TerminateProcess(k.pi.hProcess, 99);
        return false;
    }
    if (ResumeThread(k.pi.hThread) == static_cast<DWORD>(-1)) {
        std::fprintf(stderr, "%s\n", LastErrorText("ResumeThread").c_str());
        TerminateProcess(k.pi.hProcess, 99);
        return false;
    }
    k.running = true;
    if (k.probe.shared && !WaitProbe(k)) {
        TerminateProcess(k.pi.hProcess, 99);
        return false;
    }
    return true;
}

bool WaitStarted(Korvel& k) {
    bool shown = WaitOn(
        k.pid(), "the main window",
        [&] {
            // The window can exist for a while before it is shown, so being found is not enough:
            // k.main is set only once it is visible.
            for (HWND w : Windows(k.pid(), facts::kMainClass)) {
                if (IsWindowVisible(w)) {
                    k.main = w;
                    return true;
                }
            }
            return false;
        },
        kWindowTimeoutMs);
    if (!shown || !k.main) {
        return false;
    }
    // The secondary window is made before the main one is shown.
    std::vector<HWND> secondary = Windows(k.pid(), facts::kSecondaryClass);
    k.secondary = secondary.empty() ? nullptr : secondary.front();
    return true;
}

bool Start(Korvel& k, const std::string& dir, int showState) {
    return Create(k, dir, showState) && WaitStarted(k);
}

bool StartProgram(Korvel& k, const std::string& exe, const std::string& dir, int showState) {
    // Unlike Create with an `exe`, this asks for the probe. The probe comes from the test
    // program's own folder, not from the one that holds `exe`.
    return Launch(k, dir, showState, 0, exe, {}, true) && WaitStarted(k);
}

// The quota is the thread's: posts to a dialog share the main window's.
bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    bool posted = false;
    WaitFor(
        [&] {
            posted = PostMessageA(window, message, wParam, lParam) != FALSE;
            // Only a full queue is worth another try; any other error, or a window that has gone,
            // ends the polling at once. WaitFor can thus return true with nothing posted, which is
            // why `posted` carries the result. The error is read before IsWindow is called, which
            // could replace it.
            return posted || GetLastError() != ERROR_NOT_ENOUGH_QUOTA || !IsWindow(window);
        },
        kWorkCapMs);
    if (!posted) {
        std::fprintf(stderr, "%s\n", LastErrorText("PostMessage").c_str());
    }
    return posted;
}

bool Command(const Korvel& k, WORD id, WORD code, LPARAM lParam) {
    // The id goes into the low word and the code into the high one: id 5 with code 1 gives
    // 0x10005.
    return Post(k.main, WM_COMMAND, MAKEWPARAM(id, code), lParam);
}

DWORD WaitExit(Korvel& k, DWORD timeoutMs) {
    // GetExitCodeProcess does not wait, and would give STILL_ACTIVE for a running process, so the
    // end is awaited first.
    if (WaitForSingleObject(k.pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(k.pi.hProcess, &code);
    return code;
}

bool IsAlive(const Korvel& k) {
    // A wait that fails, as on a Korvel without a process, counts as not alive.
    return WaitForSingleObject(k.pi.hProcess, 0) == WAIT_TIMEOUT;
}

std::vector<HWND> Windows(DWORD pid, const char* className) {
    std::vector<HWND> out;
    EnumState state = {pid, className, &out};
    // Returns only after the callback has seen the last window, so the state and the list can live
    // on this stack.
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&state));
    return out;
}

std::vector<HWND> VisibleDialogs(DWORD pid) {
    std::vector<HWND> out;
    for (HWND w : Windows(pid, facts::kDialogClass)) {
        if (IsWindowVisible(w)) {
            out.push_back(w);
        }
    }
    return out;
}

// Compares handles, so `known` should be taken with VisibleDialogs before the step that opens the
// new dialog: with A known and A and B visible, B is returned. Gives null on a timeout or when the
// process ends.
HWND WaitNewDialog(DWORD pid, const std::vector<HWND>& known, DWORD timeoutMs) {
    HWND found = nullptr;
    WaitOn(
        pid, "a dialog",
        [&] {
            for (HWND w : VisibleDialogs(pid)) {
                bool seen = false;
                for (HWND k : known) {
                    seen = seen || k == w;
                }
                if (!seen) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool WaitGone(HWND window, DWORD timeoutMs) {
    DWORD pid = 0;
    // Asked before the wait, because a destroyed window no longer has an owner. If the window has
    // already gone, the id stays 0 and the first check succeeds at once.
    GetWindowThreadProcessId(window, &pid);
    return WaitOn(
        pid, "a window to close", [&] { return !IsWindow(window); }, timeoutMs);
}

std::string Text(HWND window) {
    char buffer[1024];
    // For a window of another process this reads the caption that the system keeps and sends no
    // message, so a program that has stopped answering does not block it. Text beyond 1023
    // characters is cut.
    int n = GetWindowTextA(window, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ClassOf(HWND window) {
    char buffer[256];
    int n = GetClassNameA(window, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

MessageBoxView ReadMessageBox(HWND box) {
    MessageBoxView view;
    view.caption = Text(box);
    view.owner = GetWindow(box, GW_OWNER);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        std::string cls = ClassOf(child);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (cls == "Button") {
            // Both lists grow together, so the same index gives a button's text and its id.
            view.buttons.push_back(Text(child));
            view.buttonIds.push_back(GetDlgCtrlID(child));
        } else if (cls == "Static") {
            // The mask takes the control's type out of the style, which also holds unrelated bits
            // such as WS_VISIBLE.
            if ((style & SS_TYPEMASK) == SS_ICON) {
                // The box's icon control is always there; it shows an icon only when it holds one.
                DWORD_PTR icon = 0;
                // Sent into the other process, so it is given a limit of 5 s; if no answer comes,
                // `icon` stays 0 and counts as no icon.
                SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_BLOCK, 5000, &icon);
                view.hasIcon = view.hasIcon || icon != 0;
            } else if (GetDlgCtrlID(child) == 0xFFFF) {
                view.text = Text(child);
            }
        }
    }
    return view;
}

bool Press(HWND dialog, int id) {
    // A click reaches only an enabled window. The open-file dialog, sent a
    // Cancel while its own warning was up, called through a bad pointer once
    // the warning had closed.
    if (!WaitFor([&] { return IsWindowEnabled(dialog) || !IsWindow(dialog); }, kWindowTimeoutMs) ||
        !IsWindow(dialog)) {
        // Reached when the wait ran out, or when it ended because the window was destroyed.
        std::fprintf(stderr, "pressing %d: the dialog is %s\n", id,
                     IsWindow(dialog) ? "still disabled" : "gone");
        return false;
    }
    // Posted, not sent, so this returns even if the button's handler opens another modal box. True
    // therefore means that the click is in the queue, not that it has been handled. The button's
    // handle goes along as it does with a real click.
    return Post(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

HWND WaitFileDialog(const Korvel& k) {
    HWND found = nullptr;
    WaitOn(
        k.pid(), "the open-file dialog",
        [&] {
            for (HWND w : VisibleDialogs(k.pid())) {
                // Other dialogs can share the window class, so the owner and both buttons are
                // checked. A warning with only an OK button does not match, nor does a box owned
                // by the file dialog itself.
                if (GetWindow(w, GW_OWNER) == k.main && GetDlgItem(w, IDOK) &&
                    GetDlgItem(w, IDCANCEL)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        kWindowTimeoutMs);
    return found;
}

namespace {

HWND FileNameEdit(HWND dialog) {
    HWND edit = nullptr;
    if (HWND comboEx = GetDlgItem(dialog, kFileNameCombo)) {
        // FindWindowEx looks only at direct children, so the nested controls are reached one level
        // at a time: ComboBoxEx32, ComboBox, Edit.
        HWND combo = FindWindowExA(comboEx, nullptr, "ComboBox", nullptr);
        edit = FindWindowExA(combo ? combo : comboEx, nullptr, "Edit", nullptr);
    }
    if (!edit) {
        edit = GetDlgItem(dialog, kOldFileNameEdit);
    }
    return edit;
}

}  // namespace

bool EnterFileName(HWND dialog, const std::string& name) {
    HWND edit = FileNameEdit(dialog);
    DWORD_PTR result = 0;
    // The system carries the string of WM_SETTEXT across to the other process, so a pointer into
    // this one will do. Sending rather than posting puts the name in the field before OK is
    // pressed.
    if (!edit || !SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()),
                                      SMTO_BLOCK, kWindowTimeoutMs, &result)) {
        return false;
    }
    return Press(dialog, IDOK);
}

bool EnterFileName(HWND dialog, const std::wstring& name) {
    HWND edit = FileNameEdit(dialog);
    DWORD_PTR result = 0;
    // The wide call keeps characters that a conversion to the ANSI code page would lose.
    if (!edit || !SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()),
                                      SMTO_BLOCK, kWindowTimeoutMs, &result)) {
        return false;
    }
    return Press(dialog, IDOK);
}

bool LoadInto(const Korvel& k, const std::string& dll) {
    if (k.running) {
        std::fprintf(stderr, "LoadInto %s: the program runs already\n", dll.c_str());
        return false;
    }
    // The name stays for the life of the program: its thread reads it only
    // once it is let go.
    void* remote = VirtualAllocEx(k.pi.hProcess, nullptr, dll.size() + 1, MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    if (!remote ||
        !WriteProcessMemory(k.pi.hProcess, remote, dll.c_str(), dll.size() + 1, nullptr)) {
        std::fprintf(stderr, "%s\n", LastErrorText("writing the library's name").c_str());
        return false;
    }
    // kernel32 sits at the same address in every process of one width, and
    // LoadLibraryA takes its one argument as an APC's function does.
    auto load = reinterpret_cast<PAPCFUNC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    if (!QueueUserAPC(load, k.pi.hThread, reinterpret_cast<ULONG_PTR>(remote))) {
        std::fprintf(stderr, "%s\n", LastErrorText("QueueUserAPC").c_str());
        return false;
    }
    return true;
}

namespace {

// Hands one request of `kind`, already written into the channel, to the probe
// in the program, and waits for its reply.
bool Ask(const Korvel& k, probe::Kind kind) {
    probe::Channel* channel = k.probe.shared;
    if (!channel) {
        std::fprintf(stderr, "no probe: the program was started as another program\n");
        return false;
    }
    if (!channel->ready) {
        std::fprintf(stderr, "the probe does not answer in this program\n");
        return false;
    }
    // Each request gets its own number, by which its reply is told from an older one.
    LONG sequence = channel->sequence + 1;
    channel->kind = kind;
    channel->sequence = sequence;
    // Signalled last: the request's data, kind and number must be in place before the probe's
    // thread wakes.
    SetEvent(k.probe.requests);
    // A reply to an earlier request that timed out may still come first. The
    // probe waits for the program itself for up to kSettleWaitMs.
    DWORD start = GetTickCount();
    const HANDLE ends[] = {k.probe.replies, k.pi.hProcess};
    // The number decides, not the event. If request 4 timed out and its reply arrives during
    // request 5, `answered` becomes 4, and the loop goes back to waiting for 5 with the time that
    // is left.
    while (channel->answered != sequence) {
        DWORD waited = GetTickCount() - start;
        DWORD bound = kWindowTimeoutMs + probe::kSettleWaitMs;
        // The comparison comes first because the values are unsigned: once `waited` exceeds
        // `bound`, the difference would wrap round to a huge timeout.
        DWORD woken =
            waited >= bound ? WAIT_TIMEOUT : WaitForMultipleObjects(2, ends, FALSE, bound - waited);
        // A program that answered and then ended has still answered, so its end counts as a
        // failure only if this request's number is missing.
        if (woken == WAIT_OBJECT_0 + 1 && channel->answered != sequence) {
            EndedDuring(k.pid(), "the probe's answer");
            return false;
        }
        if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1) {
            std::fprintf(stderr, "the probe did not answer\n");
            return false;
        }
    }
    return true;
}

}  // namespace

bool Inspect(const Korvel& k,
             probe::InspectReply& report,
             bool paintSecondary,
             bool countResources) {
    if (!k.probe.shared) {
        return false;
    }
    // Refers to the shared memory itself, so these assignments already write the request that Ask
    // then announces.
    probe::InspectRequest& request = k.probe.shared->inspect;
    request.main = k.main;
    request.secondary = k.secondary;
    request.paintSecondary = paintSecondary;
    request.countResources = countResources;
    if (!Ask(k, probe::Kind::Inspect)) {
        return false;
    }
    // Copied out, so that a later request does not change what the caller holds. When Ask fails,
    // `report` is left as it was.
    report = k.probe.shared->inspectReply;
    return true;
}

bool Lookup(const Korvel& k, const std::string& name, probe::LookupReply& reply) {
    // A name exactly as long as the field is refused too, as its final zero would not fit.
    if (!k.probe.shared || name.size() >= sizeof k.probe.shared->lookup.name) {
        return false;
    }
    std::memcpy(k.probe.shared->lookup.name, name.c_str(), name.size() + 1);
    if (!Ask(k, probe::Kind::Lookup)) {
        return false;
    }
    reply = k.probe.shared->lookupReply;
    return true;
}

bool Held(const Korvel& k, const std::wstring& path, probe::HeldReply& reply) {
    if (!k.probe.shared || path.size() >= probe::kMaxPath) {
        return false;
    }
    // Counted in bytes, final zero included: 10 characters of 2 bytes each copy 22 bytes.
    std::memcpy(k.probe.shared->held.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    if (!Ask(k, probe::Kind::Held)) {
        return false;
    }
    reply = k.probe.shared->heldReply;
    return true;
}

bool Held(const Korvel& k, const std::string& path, probe::HeldReply& reply) {
    wchar_t wide[probe::kMaxPath] = {};
    // Gives 0 if the path with its final zero does not fit, so a path that is too long is refused
    // and not cut.
    if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, probe::kMaxPath)) {
        return false;
    }
    return Held(k, std::wstring(wide), reply);
}

bool Settle(const Korvel& k, bool* modalOpen) {
    if (!k.probe.shared) {
        return false;
    }
    k.probe.shared->settle.main = k.main;
    if (!Ask(k, probe::Kind::Settle)) {
        return false;
    }
    // `modalOpen` is written whenever the probe replied, even if the program did not take the
    // message; without a reply it keeps its old value. False can thus mean either that the probe
    // gave no answer or that the program did not respond to it.
    const probe::SettleReply& reply = k.probe.shared->settleReply;
    if (modalOpen) {
        *modalOpen = reply.modalOpen != FALSE;
    }
    return reply.answered != FALSE;
}

namespace {

// Has to be given the result of CreateFile directly, since it reads the last error which that call
// left.
Access OpenResult(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) {
        // Closed at once, so that the test itself does not go on holding the file.
        CloseHandle(h);
        return Access::Free;
    }
    switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
            return Access::SharingViolation;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Access::Missing;
        default:
            return Access::OtherError;
    }
}

// With everything shared on this side, only the other handle's share mode can refuse the open: a
// sharing violation means that its holder does not share reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void PrintTo(Access access, std::ostream* os) {
    // Indexed by the value of Access, so the order must follow that enum.
    static const char* const kNames[] = {"free", "sharing violation", "missing", "other error"};
    *os << kNames[static_cast<int>(access)];
}

Access TryOpen(const std::string& path) {
    // OPEN_EXISTING creates nothing, so asking about a missing file does not bring it into being.
    return OpenResult(
        CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

Access TryOpen(const std::wstring& path) {
    return OpenResult(
        CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

namespace {

template <typename Path>
bool WaitAccessOf(const Path& path, Access expected, DWORD timeoutMs) {
    // Set when waiting has become pointless. The predicate then returns true just to stop WaitFor,
    // so the result below has to take it back.
    bool hopeless = false;
    bool reached = WaitFor(
        [&] {
            if (TryOpen(path) == expected) {
                return true;
            }
            // Only a sharing violation needs a running program; the other states can still come
            // about without one. The open is tried first, so a state already reached counts even
            // when no program runs.
            hopeless = expected == Access::SharingViolation && !AnyTrackedRunning();
            return hopeless;
        },
        timeoutMs);
    if (hopeless) {
        std::fprintf(stderr, "no program runs any more to hold the file\n");
    }
    return reached && !hopeless;
}

}  // namespace

bool WaitAccess(const std::string& path, Access expected, DWORD timeoutMs) {
    return WaitAccessOf(path, expected, timeoutMs);
}

bool WaitAccess(const std::wstring& path, Access expected, DWORD timeoutMs) {
    return WaitAccessOf(path, expected, timeoutMs);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // CREATE_ALWAYS empties a file that already exists, so nothing of its old content remains.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // The call below needs its leading ::, because the name alone would find this namespace's own
    // WriteFile.
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void WriteIcon(const std::string& path, const std::vector<IconImage>& images) {
    std::string file;
    // Low byte first, as the icon format wants: 0x1234 is written as 34 12.
    auto put16 = [&](std::string& s, unsigned v) {
        s.push_back(static_cast<char>(v & 0xff));
        s.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    auto put32 = [&](std::string& s, unsigned v) {
        put16(s, v & 0xffff);
        put16(s, v >> 16);
    };
    // The images are built first, because the directory ahead of them in the file holds their
    // sizes and offsets.
    std::vector<std::string> bodies;
    for (const IconImage& image : images) {
        std::string body;
        unsigned size = static_cast<unsigned>(image.size);
        put32(body, 40);  // BITMAPINFOHEADER
        put32(body, size);
        put32(body, size * 2);  // colour and mask rows
        put16(body, 1);
        put16(body, 32);
        // The six zeros are compression (none), image size, the two resolutions and the two
        // palette counts; they bring the header to its 40 bytes.
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
        // Pixels are stored as blue, green, red, alpha, with full alpha. One colour fills the
        // image, so the order of the rows does not matter.
        for (unsigned i = 0; i < size * size; ++i) {
            body.push_back(static_cast<char>(GetBValue(image.colour)));
            body.push_back(static_cast<char>(GetGValue(image.colour)));
            body.push_back(static_cast<char>(GetRValue(image.colour)));
            body.push_back(static_cast<char>(0xff));
        }
        // Mask rows hold one bit per pixel, padded to 32 bits: size 16 gives 4 bytes and size 48
        // gives 8. A 16-pixel image thus takes 40 + 1024 + 64 = 1128 bytes.
        unsigned maskRow = ((size + 31) / 32) * 4;
        body.append(maskRow * size, '\0');
        bodies.push_back(body);
    }
    put16(file, 0);
    put16(file, 1);  // icon
    put16(file, static_cast<unsigned>(images.size()));
    // The images start after the 6-byte header and one 16-byte entry each. With two images the
    // first is at 38 and, if it is 16 pixels wide, the second at 38 + 1128 = 1166.
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        unsigned size = static_cast<unsigned>(images[i].size);
        // Width and height have one byte each, in which 0 stands for 256.
        file.push_back(static_cast<char>(size >= 256 ? 0 : size));
        file.push_back(static_cast<char>(size >= 256 ? 0 : size));
        file.push_back(0);
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<unsigned>(bodies[i].size()));
        put32(file, offset);
        offset += static_cast<unsigned>(bodies[i].size());
    }
    // Must keep the order of the entries, since their offsets were summed up in it.
    for (const std::string& body : bodies) {
        file += body;
    }
    WriteFile(path, file);
}

// Gives bare names, subfolders included, in the order in which the file system returns them. A
// folder that cannot be read gives an empty list, just as an empty one does.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    return names;
}

}  // namespace harness
