// Benchmark driver: starts korvel.exe and the baselines built beside it, one
// process at a time and in turn, and times what a user waits for: the main
// window to show, a notice to show, Exit to end the process. It also reads
// each process's memory once its window is up.
//
// Everything is observed from outside by polling: under Wine, window-event
// hooks set from another process do not fire reliably. A slow machine only
// makes the figures larger; the driver fails only when something is broken
// (a window that never shows within kTimeoutMs, a process that does not end,
// an exit code other than 0).

#include <windows.h>

// Needs windows.h first.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "baseline.h"
#include "facts.h"

namespace {

// Generous: only a broken program takes this long.
constexpr DWORD kTimeoutMs = 30000;
constexpr int kDefaultRuns = 30;
constexpr int kMinRuns = 20;
constexpr int kAttempts = 3;

// The commands korvel and the baselines share: the GPU settings notice, which
// shows a message box, and Exit, which posts the quit message.
constexpr WORD ID_EXIT = facts::kExit;
constexpr WORD ID_NOTICE = facts::kGpuSettings;
constexpr const char* kMessageBoxClass = facts::kDialogClass;

struct Program {
    const char* file;
    const char* window_class;
    const char* label;
};

// korvel first: the ratios are taken against the second and third rows.
constexpr Program kPrograms[] = {
    {facts::kProgram, facts::kMainClass, "korvel"},
    {"bench_baseline.exe", bench::kBaselineClass, "baseline"},
    {"bench_baseline_comdlg32.exe", bench::kBaselineClass, "baseline+comdlg32"},
};
constexpr size_t kProgramCount = sizeof kPrograms / sizeof kPrograms[0];
constexpr size_t kKorvel = 0;
constexpr size_t kBaseline = 1;
constexpr size_t kComdlgBaseline = 2;

enum Figure : size_t {
    kStartup,
    kNotice,
    kExit,
    kPeakWorkingSet,
    kPrivateBytes,
    kFigureCount,
};

struct FigureInfo {
    const char* name;
    const char* unit;
};

constexpr FigureInfo kFigures[kFigureCount] = {
    {"start-up: process creation to main window visible", "ms"},
    {"response: notice command to message box visible", "ms"},
    {"response: Exit command to process end", "ms"},
    {"memory: peak working set, window shown", "KiB"},
    {"memory: private bytes, window shown", "KiB"},
};

using Samples = std::vector<double>;

LARGE_INTEGER g_frequency;
bool g_private_from_pagefile = false;

double NowMs() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
}

// ---------------------------------------------------------------------------
// Finding another process's windows

struct WindowQuery {
    DWORD pid;
    const char* window_class;
    HWND found;
};

BOOL CALLBACK MatchVisibleWindow(HWND hwnd, LPARAM lParam) {
    WindowQuery* query = reinterpret_cast<WindowQuery*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != query->pid || !IsWindowVisible(hwnd)) {
        return TRUE;
    }
    char name[64];
    if (GetClassNameA(hwnd, name, sizeof name) == 0 || std::strcmp(name, query->window_class)) {
        return TRUE;
    }
    query->found = hwnd;
    return FALSE;
}

// The top-level window of that class and process, once it is visible.
HWND FindVisibleWindow(DWORD pid, const char* window_class) {
    WindowQuery query = {pid, window_class, nullptr};
    EnumWindows(MatchVisibleWindow, reinterpret_cast<LPARAM>(&query));
    return query.found;
}

bool HasEnded(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Polls without pause: a wait of even one millisecond would be larger than
// the differences being measured. Under Wine each poll is a server call, which
// slows the watched program by a few percent, alike for every program. Gives
// up when the process ends or after kTimeoutMs.
template <typename Condition>
bool PollUntil(HANDLE process, Condition condition) {
    const double deadline = NowMs() + kTimeoutMs;
    while (!condition()) {
        if (HasEnded(process) || NowMs() > deadline) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// One run of one program

struct Run {
    double figures[kFigureCount];
};

// Times one run of a started process: its window showing, then a notice and
// Exit once it is idle. Returns why it could not, or nullptr.
const char* Measure(HANDLE process, DWORD pid, const char* window_class, double created, Run& run) {
    HWND window = nullptr;
    if (!PollUntil(process, [&] { return (window = FindVisibleWindow(pid, window_class)); })) {
        return "its main window never showed";
    }
    run.figures[kStartup] = NowMs() - created;

    // Once the program waits for input its start-up is over, so the memory
    // figures cover all of it and the commands below meet an idle program.
    if (WaitForInputIdle(process, kTimeoutMs) != 0) {
        return "it never became idle";
    }
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                              sizeof memory)) {
        return "its memory cannot be read";
    }
    run.figures[kPeakWorkingSet] = static_cast<double>(memory.PeakWorkingSetSize) / 1024.0;
    // Wine leaves PrivateUsage at 0 but fills PagefileUsage, which Windows
    // documents as the same commit charge.
    if (!memory.PrivateUsage) {
        g_private_from_pagefile = true;
        memory.PrivateUsage = memory.PagefileUsage;
    }
    run.figures[kPrivateBytes] = static_cast<double>(memory.PrivateUsage) / 1024.0;

    double posted = NowMs();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(ID_NOTICE, 0), 0);
    HWND box = nullptr;
    if (!PollUntil(process, [&] { return (box = FindVisibleWindow(pid, kMessageBoxClass)); })) {
        return "its message box never showed";
    }
    run.figures[kNotice] = NowMs() - posted;

    // Dismissed as its OK button would, then idle again, so that the exit is
    // timed on its own.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    if (!PollUntil(process, [&] { return !IsWindow(box); }) ||
        WaitForInputIdle(process, kTimeoutMs) != 0) {
        return "its message box did not close";
    }

    posted = NowMs();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(ID_EXIT, 0), 0);
    if (WaitForSingleObject(process, kTimeoutMs) != WAIT_OBJECT_0) {
        return "it did not end after Exit";
    }
    run.figures[kExit] = NowMs() - posted;

    DWORD exit_code = 1;
    GetExitCodeProcess(process, &exit_code);
    return exit_code == 0 ? nullptr : "it ended with an exit code other than 0";
}

enum class Outcome { kMeasured, kNotStarted, kBroken };

// Starts the program as a user would and measures it; leaves no process behind.
Outcome RunOnce(const std::string& path, const Program& program, Run& run, std::string& error) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    std::string command_line = "\"" + path + "\"";

    const double created = NowMs();
    if (!CreateProcessA(path.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        error = "cannot start it, error " + std::to_string(GetLastError());
        return Outcome::kNotStarted;
    }
    CloseHandle(process.hThread);
    const char* failure =
        Measure(process.hProcess, process.dwProcessId, program.window_class, created, run);
    if (!HasEnded(process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, kTimeoutMs);
    }
    CloseHandle(process.hProcess);
    if (failure) {
        error = failure;
        return Outcome::kBroken;
    }
    return Outcome::kMeasured;
}

// ---------------------------------------------------------------------------
// Report

struct Summary {
    double median;
    double min;
    double max;
};

Summary Summarise(Samples samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {median, samples.front(), samples.back()};
}

void PrintReport(const Samples (&samples)[kProgramCount][kFigureCount]) {
    std::printf("%-20s %10s %10s %10s %12s %12s\n", "", "median", "min", "max", "/baseline",
                "/+comdlg32");
    for (size_t f = 0; f < kFigureCount; ++f) {
        Summary summary[kProgramCount];
        for (size_t p = 0; p < kProgramCount; ++p) {
            summary[p] = Summarise(samples[p][f]);
        }
        std::printf("\n%s, %s\n", kFigures[f].name, kFigures[f].unit);
        if (summary[kBaseline].median <= 0) {
            std::printf("  not reported by this platform\n");
            continue;
        }
        for (size_t p = 0; p < kProgramCount; ++p) {
            std::printf("  %-18s %10.2f %10.2f %10.2f %12.3f", kPrograms[p].label,
                        summary[p].median, summary[p].min, summary[p].max,
                        summary[p].median / summary[kBaseline].median);
            if (p == kKorvel) {
                std::printf(" %12.3f", summary[p].median / summary[kComdlgBaseline].median);
            }
            std::printf("\n");
        }
    }
    if (g_private_from_pagefile) {
        std::printf("\nPrivate bytes are PagefileUsage: this platform leaves PrivateUsage at 0.\n");
    }
    std::printf(
        "\nRatios are of medians; /+comdlg32 compares korvel with the baseline that also imports\n"
        "comdlg32. The notice and Exit rows of the baselines are the platform's own cost of\n"
        "showing a message box and of ending a process from its message loop.\n");
}

std::string Directory(const char* path) {
    std::string directory = path;
    const size_t slash = directory.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
}

const char* PlatformName() {
    // Only Wine's ntdll exports this.
    FARPROC proc = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version");
    if (!proc) {
        return nullptr;
    }
    auto wine_get_version = reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(proc));
    return wine_get_version();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    if (argc > 1) {
        runs = std::atoi(argv[1]);
    }
    if (argc > 2 || runs < kMinRuns) {
        std::fprintf(stderr, "usage: %s [runs, at least %d; %d by default]\n", argv[0], kMinRuns,
                     kDefaultRuns);
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string bin = Directory(self);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    const bool have_icon = GetFileAttributesA(facts::kIconFile) != INVALID_FILE_ATTRIBUTES;

    const char* wine = PlatformName();
    std::printf("KORVEL benchmark on %s%s\n", wine ? "Wine " : "Windows", wine ? wine : "");
    std::printf("programs from %s\n", bin.c_str());
    std::printf("working directory %s (%s)\n", cwd,
                have_icon ? "korvel.ico present" : "no korvel.ico: the icon load fails");
    std::printf("%d runs of each program, taking turns, after one warm-up run of each\n\n", runs);
    std::fflush(stdout);

    static Samples samples[kProgramCount][kFigureCount];
    // Round 0 warms the file cache, the loader and the desktop; it is not counted.
    // The order turns each round, so no program always follows the same one.
    for (int round = 0; round <= runs; ++round) {
        for (size_t i = 0; i < kProgramCount; ++i) {
            const Program& program = kPrograms[(i + static_cast<size_t>(round)) % kProgramCount];
            Run run = {};
            std::string error;
            // Wine has been seen to refuse a start once in hundreds of runs;
            // another attempt costs the figures nothing, as each is timed alone.
            Outcome outcome = Outcome::kNotStarted;
            for (int attempt = 0; attempt < kAttempts && outcome == Outcome::kNotStarted;
                 ++attempt) {
                outcome = RunOnce(bin + "\\" + program.file, program, run, error);
                if (outcome != Outcome::kMeasured) {
                    std::fprintf(stderr, "bench: %s, round %d: %s\n", program.file, round,
                                 error.c_str());
                }
            }
            if (outcome != Outcome::kMeasured) {
                return 1;
            }
            if (round == 0) {
                continue;
            }
            const size_t p = static_cast<size_t>(&program - kPrograms);
            for (size_t f = 0; f < kFigureCount; ++f) {
                samples[p][f].push_back(run.figures[f]);
            }
        }
    }
    PrintReport(samples);
    return 0;
}
