// korvel_soak: the long fuzz and soak runs of korvel.exe, with figures.
//
//   korvel_soak [--minutes M] [--icons N] [--names N] [--seed S]
//
// Runs, each against a fresh korvel.exe and each bounded in time:
//   fuzz     every 16-bit command identifier (Exit aside) with random
//            notification codes and lParam, mixed with a storm of other
//            messages and with the commands that open windows, whatever opens
//            being dismissed as it comes;
//   depth    ten thousand notice commands at once, and how deep they stack;
//   icons    damaged "korvel.ico" files made by mutating a good one;
//   names    firmware images with random names, chosen in the dialog;
//   soak     M minutes of mixed commands, notices, dialogs and choices, with
//            handles, GDI and USER objects and memory compared before and after.
// Fails (exit code 1) on a crash, a hang, a leak beyond the bounds below, a
// window that should not be there, or any file written into a working
// directory; prints its figures either way.

#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "robust.h"
#include "scenario.h"
#include "snapshot.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

// Growth allowed over the soak, measured from after warm-up rounds of every
// action (the first dialogs load libraries, caches and fonts once). A
// leak of one handle or object per action would break them within a minute.
constexpr long kHandleBound = 16;
constexpr long kGdiBound = 16;
constexpr long kUserBound = 16;
constexpr long long kMemoryBound = 4ll << 20;  // committed bytes

int failures = 0;

void Fail(const char* phase, const std::string& what) {
    std::printf("FAIL %s: %s\n", phase, what.c_str());
    std::fflush(stdout);
    ++failures;
}

bool Check(const char* phase, const ::testing::AssertionResult& r, const char* what) {
    if (!r) {
        Fail(phase, std::string(what) + ": " + r.message());
    }
    return r;
}

bool Check(const char* phase, bool ok, const std::string& what) {
    if (!ok) {
        Fail(phase, what);
    }
    return ok;
}

struct Figures {
    unsigned long long posted = 0;  // messages posted to the main window
    size_t deepestNotices = 0;      // most notices open at once
    unsigned filesTried = 0;        // icon files and firmware images
    unsigned starts = 0;            // korvel.exe processes run
    unsigned startRetries = 0;      // CreateProcess failures tried again
    unsigned actions = 0;           // soak actions
};

Figures figures;

// What the process holds, from outside and through the probe.
struct Usage {
    long handles = -1;
    long dialogKeys = 0;  // of them, the open-file dialog's own leak (below)
    long gdi = -1;
    long user = -1;
    long long committed = -1;
    long long workingSet = -1;
};

std::wstring ObjectText(HANDLE h, ULONG what) {
    using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    struct Text {
        USHORT length;
        USHORT maximum;
        PWSTR buffer;
    };
    alignas(8) char buffer[4096] = {};
    ULONG got = 0;
    if (query(h, what, buffer, sizeof buffer, &got) != 0) {
        return L"";
    }
    const auto* text = reinterpret_cast<const Text*>(buffer);
    return text->buffer ? std::wstring(text->buffer, text->length / sizeof(wchar_t)) : L"";
}

// Kernel handles of a process. Wine answers GetProcessHandleCount for another
// process with 0, but lists every process's handles to the system query.
void CountHandles(const Korvel& k, Usage& u) {
    struct Entry {
        ULONG pid;
        BYTE type;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG count;
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr ULONG kObjectName = 1;
    constexpr ULONG kObjectType = 2;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        LONG status = query(kSystemHandleInformation, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return;
        }
        break;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    u.handles = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        const Entry& e = table->entries[i];
        if (e.pid != k.pid()) {
            continue;
        }
        ++u.handles;
        HANDLE mine = nullptr;
        if (DuplicateHandle(k.pi.hProcess,
                            reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(e.handle)),
                            GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            // Names only of keys: asking a pipe for its name can block.
            if (ObjectText(mine, kObjectType) == L"Key") {
                // The open-file dialog's own, one per choice under Wine, counted apart.
                std::wstring name = ObjectText(mine, kObjectName);
                size_t n = std::wcslen(kDialogMruKey);
                if (name.size() >= n && name.compare(name.size() - n, n, kDialogMruKey) == 0) {
                    ++u.dialogKeys;
                }
            }
            CloseHandle(mine);
        }
    }
}

Usage Measure(const Korvel& k) {
    Usage u;
    CountHandles(k, u);
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(k.pi.hProcess, &pmc, sizeof pmc)) {
        u.committed = static_cast<long long>(pmc.PagefileUsage);
        u.workingSet = static_cast<long long>(pmc.WorkingSetSize);
    }
    probe::InspectReply report = {};
    if (Inspect(k, report, false, true) && report.resources.counted) {
        u.gdi = static_cast<long>(report.resources.gdiObjects);
        u.user = static_cast<long>(report.resources.userObjects);
    }
    return u;
}

void PrintUsage(const char* label, const Usage& u) {
    std::printf(
        "  %-8s handles %4ld (dialog keys %4ld)  GDI %4ld  USER %4ld  "
        "committed %6.2f MiB  working set %6.2f MiB\n",
        label, u.handles, u.dialogKeys, u.gdi, u.user, static_cast<double>(u.committed) / (1 << 20),
        static_cast<double>(u.workingSet) / (1 << 20));
}

bool Started(const char* phase, Korvel& k, const std::string& dir) {
    ++figures.starts;
    bool shown = Start(k, dir);
    // Under load Wine's CreateProcess now and then fails outright (error
    // 1359) before korvel.exe runs at all: that is tried again, and counted.
    // A program that runs and shows no window fails at once.
    for (int retry = 0; !shown && !k.pi.hProcess && retry < 2; ++retry) {
        ++figures.startRetries;
        Sleep(1000);
        shown = Start(k, dir);
    }
    return Check(phase, shown, "korvel.exe started with its main window shown");
}

// The windows a settled program has: its two, the main one shown, the other
// hidden, and no dialog on show.
void CheckSettled(const char* phase, const Korvel& k, const std::vector<HWND>& windows) {
    if (!Check(phase, IsAlive(k), "alive")) {
        return;
    }
    std::vector<HWND> now = Windows(k.pid());
    std::vector<HWND> shown;
    for (HWND w : now) {
        if (IsWindowVisible(w)) {
            shown.push_back(w);
        }
    }
    Check(phase, shown == std::vector<HWND>{k.main},
          std::to_string(shown.size()) + " windows shown where only the main one should be");
    for (HWND w : windows) {
        Check(phase, IsWindow(w) != FALSE, "the program's own windows are all still there");
    }
    Check(phase, IsWindowEnabled(k.main) != FALSE, "main window enabled");
}

// Dismisses whatever is open, noting the deepest stack of notices seen.
void Clear(const char* phase, const Korvel& k) {
    figures.deepestNotices = std::max(figures.deepestNotices, Notices(k.pid()).size());
    Check(phase, DismissAll(k) >= 0, "open dialogs dismissed in time");
}

// ---------------------------------------------------------------------------

void Fuzz(std::mt19937& rng) {
    const char* phase = "fuzz";
    TempDir dir;
    Snapshot files = Take(dir.path);
    Korvel k;
    if (!Started(phase, k, dir.path)) {
        return;
    }
    std::vector<HWND> windows = Windows(k.pid());
    RECT client = {};
    GetClientRect(k.main, &client);
    // The first dialog of a process takes seconds to appear, long enough for
    // a batch to look settled while it is still coming.
    Check(phase, Command(k, kLoad) && WaitFileDialog(k) != nullptr, "the dialog opens");
    Clear(phase, k);

    // Every identifier once in a shuffled order, each with a storm message;
    // one post in fifty is a command that opens a window.
    std::vector<WORD> ids;
    for (unsigned id = 1; id <= 0xffff; ++id) {
        ids.push_back(static_cast<WORD>(id));
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    const WORD opening[] = {kLoad,          kGpuSettings,      kMemorySettings,
                            kInputSettings, kMediaConSettings, kJaguarSettings};
    constexpr size_t kBatch = 1500;
    for (size_t i = 0; i < ids.size() && IsAlive(k); ++i) {
        bool posted = Command(k, ids[i], static_cast<WORD>(rng()), static_cast<LPARAM>(rng())) &&
                      PostStormMessage(k, client, rng);
        figures.posted += 2;
        if (posted && rng() % 50 == 0) {
            posted = Command(k, opening[rng() % std::size(opening)], static_cast<WORD>(rng()),
                             static_cast<LPARAM>(rng()));
            ++figures.posted;
        }
        if (!Check(phase, posted, "every post taken")) {
            break;
        }
        if ((i + 1) % kBatch == 0 || i + 1 == ids.size()) {
            Clear(phase, k);
            if (!Check(phase, Quiet(k), "answers after a batch")) {
                break;
            }
        }
    }
    CheckSettled(phase, k, windows);
    Check(phase, ExitsWithZero(k), "Exit after the fuzz");
    Check(phase, Differences(files, Take(dir.path)).empty(), "nothing written");
}

void Depth() {
    const char* phase = "depth";
    TempDir dir;
    Korvel k;
    if (!Started(phase, k, dir.path)) {
        return;
    }
    constexpr int kBurst = 10000;
    bool posted = true;
    for (int i = 0; i < kBurst && posted; ++i) {
        posted = Command(k, NoticeCommand(static_cast<size_t>(i)));
    }
    figures.posted += kBurst + 1;
    // Opens once the burst has been handled.
    posted = posted && Command(k, kLoad);
    HWND dialog = posted ? WaitFileDialog(k) : nullptr;
    if (!Check(phase, IsAlive(k), "alive after the burst") ||
        !Check(phase, dialog != nullptr, "the dialog opens on top of the burst")) {
        return;
    }
    size_t open = Notices(k.pid()).size();
    figures.deepestNotices = std::max(figures.deepestNotices, open);
    std::printf("  depth: %d notice commands left %zu notices open\n", kBurst, open);
    Check(phase, ExitsWithZero(k), "Exit with every notice open");
}

// A good icon file, then damage of one kind or another.
std::string MutatedIcon(std::mt19937& rng) {
    std::vector<int> sizes = {16, 32, 48};
    TempDir scratch;
    WriteIcon(scratch.File("good.ico"),
              {{16, RGB(9, 9, 9)}, {32, RGB(0, 160, 0)}, {48, RGB(1, 1, 1)}});
    std::string bytes;
    HANDLE h = CreateFileA(scratch.File("good.ico").c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(h);

    switch (rng() % 5) {
        case 0:  // cut short anywhere
            bytes.resize(rng() % bytes.size());
            break;
        case 1:  // flipped bits anywhere
            for (unsigned n = 1 + rng() % 16; n > 0; --n) {
                bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
            }
            break;
        case 2:  // random values in the header, directory and image headers
            for (unsigned n = 1 + rng() % 6; n > 0; --n) {
                size_t at = rng() % std::min<size_t>(bytes.size(), 6 + 3 * 16 + 40);
                bytes[at] = static_cast<char>(rng());
            }
            break;
        case 3:  // a directory entry pointing anywhere, with any size
            for (int i = 0; i < 4; ++i) {
                bytes[6 + 8 + static_cast<size_t>(i)] = static_cast<char>(rng());
                bytes[6 + 12 + static_cast<size_t>(i)] = static_cast<char>(rng());
            }
            break;
        default:  // noise of any length
            bytes.assign(rng() % 8192, '\0');
            for (char& c : bytes) {
                c = static_cast<char>(rng());
            }
            break;
    }
    return bytes;
}

void Icons(std::mt19937& rng, int count) {
    const char* phase = "icons";
    for (int i = 0; i < count; ++i) {
        TempDir dir;
        WriteFile(dir.File(kIconFile), MutatedIcon(rng));
        ++figures.filesTried;
        Snapshot files = Take(dir.path);
        Korvel k;
        if (!Started(phase, k, dir.path)) {
            continue;
        }
        probe::InspectReply report = {};
        Check(phase, Inspect(k, report) && report.menu.count == 2, "menus present");
        if (report.bigIcon.present) {
            Check(phase, report.bigIcon.width == kIconSide && report.bigIcon.height == kIconSide,
                  "an icon, when made, is 32 by 32");
        }
        Check(phase, Quiet(k), "answers");
        Check(phase, ExitsWithZero(k), "Exit");
        Check(phase, Differences(files, Take(dir.path)).empty(), "nothing written");
    }
}

// A random file name: printable ASCII, the code page's upper half, or any
// UTF-16 unit at all, never a path separator or a character Windows forbids.
std::wstring RandomName(std::mt19937& rng) {
    std::wstring name;
    unsigned length = 1 + rng() % 24;
    unsigned kind = rng() % 3;
    while (name.size() < length) {
        wchar_t c = 0;
        if (kind == 0) {
            c = static_cast<wchar_t>(0x20 + rng() % 0x5f);
        } else if (kind == 1) {
            unsigned char byte = static_cast<unsigned char>(0x20 + rng() % 0xe0);
            char ansi[2] = {static_cast<char>(byte), 0};
            wchar_t wide[2] = {};
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, 1, wide, 1) == 1) {
                c = wide[0];
            }
        } else {
            c = static_cast<wchar_t>(0x20 + rng() % 0xffdf);
            if (c >= 0xd800 && c < 0xe000) {
                continue;  // no lone surrogates
            }
        }
        if (c == 0 || std::wcschr(L"\\/:*?\"<>|", c)) {
            continue;
        }
        name.push_back(c);
    }
    // Names may not end in a dot or a space.
    return name + L".bin";
}

void Names(std::mt19937& rng, int count) {
    const char* phase = "names";
    TempDir dir;
    TempDir images;
    Snapshot files = Take(dir.path);
    Korvel k;
    if (!Started(phase, k, dir.path)) {
        return;
    }
    wchar_t folder[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, images.path.c_str(), -1, folder, MAX_PATH);
    std::string held = images.File("held.bin");
    WriteFile(held, "held");
    for (int i = 0; i < count && IsAlive(k); ++i) {
        std::wstring path = std::wstring(folder) + L"\\" + RandomName(rng);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            continue;  // a name this file system will not take
        }
        CloseHandle(h);
        ++figures.filesTried;
        if (!Check(phase, Choose(k, held), "a plain image chosen")) {
            break;
        }
        // Whatever the dialog does with it, it ends; a cancelled or failed
        // dialog keeps the held image, a confirmed one lets it go.
        Outcome outcome;
        if (!Check(phase, TryChoose(k, path, outcome), "a random name tried")) {
            break;
        }
        bool failed = outcome.failed;
        Access before = TryOpen(held);
        Check(phase, failed ? before == Access::SharingViolation : before == Access::Free,
              "held image follows the rules after a random name");
        DeleteFileW(path.c_str());
    }
    Check(phase, ExitsWithZero(k), "Exit");
    Check(phase, Differences(files, Take(dir.path)).empty(), "nothing written");
}

void Soak(std::mt19937& rng, double minutes) {
    const char* phase = "soak";
    TempDir dir;
    TempDir images;
    WriteIcon(dir.File(kIconFile), {{32, RGB(0, 160, 0)}});
    Snapshot files = Take(dir.path);
    std::vector<std::string> firmware;
    for (int i = 0; i < 3; ++i) {
        firmware.push_back(images.File("image" + std::to_string(i) + ".bin"));
        WriteFile(firmware.back(), "firmware");
    }
    Korvel k;
    if (!Started(phase, k, dir.path)) {
        return;
    }
    std::vector<HWND> windows = Windows(k.pid());
    RECT client = {};
    GetClientRect(k.main, &client);
    std::vector<WORD> idle(std::begin(kIdleCommands), std::end(kIdleCommands));
    idle.insert(idle.end(), std::begin(kUnusedIds), std::end(kUnusedIds));
    long choices = 0;  // confirmed in the dialog

    // 0: no-op commands and storm; 1: notices stacked and dismissed; 2: the
    // dialog cancelled; 3: an image chosen (often the one held already).
    auto act = [&](unsigned action) {
        switch (action) {
            case 0: {
                bool posted = true;
                for (int i = 0; i < 100 && posted; ++i) {
                    posted = Command(k, idle[rng() % idle.size()], static_cast<WORD>(rng()),
                                     static_cast<LPARAM>(rng())) &&
                             PostStormMessage(k, client, rng);
                }
                figures.posted += 200;
                return Check(phase, posted, "every post taken") &&
                       Check(phase, Quiet(k), "answers after no-op commands");
            }
            case 1: {
                unsigned n = 1 + rng() % 30;
                bool posted = true;
                for (unsigned i = 0; i < n && posted; ++i) {
                    posted = Command(k, NoticeCommand(rng()));
                }
                figures.posted += n;
                bool open = Check(phase, posted, "every post taken") &&
                            Check(phase, WaitNotices(k, n), "notices open");
                Clear(phase, k);
                return open;
            }
            case 2: {
                ++figures.posted;
                HWND dialog = Command(k, kLoad) ? WaitFileDialog(k) : nullptr;
                if (!Check(phase, dialog != nullptr, "dialog opens")) {
                    return false;
                }
                Clear(phase, k);
                return Check(phase, Quiet(k), "answers after a cancelled dialog");
            }
            default: {
                const std::string& image = firmware[rng() % firmware.size()];
                ++figures.posted;
                ++choices;
                return Check(phase, Choose(k, image), "an image chosen") &&
                       Check(phase, WaitAccess(image, Access::SharingViolation), "and held");
            }
        }
    };

    // Warm-up: rounds of every action, so that what is loaded once is in.
    // The dialog caches icons and bitmaps of each folder it shows, and it
    // shows the images' folder only after a first choice there.
    for (int round = 0; round < 3; ++round) {
        for (unsigned action = 0; action < 4; ++action) {
            act(action);
        }
    }
    Measure(k);  // the probe's own first load
    Usage before = Measure(k);
    choices = 0;

    DWORD start = GetTickCount();
    DWORD lastReport = start;
    auto limit = static_cast<DWORD>(minutes * 60000);
    while (GetTickCount() - start < limit) {
        if (!act(rng() % 4) || !IsAlive(k)) {
            break;
        }
        ++figures.actions;
        if (GetTickCount() - lastReport > 60000) {
            lastReport = GetTickCount();
            Usage now = Measure(k);
            char label[32];
            std::snprintf(label, sizeof label, "%4.1f min", (lastReport - start) / 60000.0);
            PrintUsage(label, now);
            std::fflush(stdout);
        }
    }
    // Ends as it began: nothing open, the same image held as after warm-up.
    act(3);
    Usage after = Measure(k);
    std::printf("  soak: %u actions in %.1f min\n", figures.actions,
                (GetTickCount() - start) / 60000.0);
    PrintUsage("before", before);
    PrintUsage("after", after);
    long ownGrowth = (after.handles - after.dialogKeys) - (before.handles - before.dialogKeys);
    long keyGrowth = after.dialogKeys - before.dialogKeys;
    std::printf("  handles: program %+ld, dialog keys %+ld for %ld confirmed choices\n", ownGrowth,
                keyGrowth, choices);
    std::printf(
        "  bounds   handles +%ld (beside one dialog key per choice), GDI +%ld, USER +%ld, "
        "committed +%.1f MiB\n",
        kHandleBound, kGdiBound, kUserBound, static_cast<double>(kMemoryBound) / (1 << 20));

    Check(phase, before.handles > 0 && after.handles > 0, "handle count readable");
    Check(phase, ownGrowth <= kHandleBound, "handles grew by " + std::to_string(ownGrowth));
    Check(phase, keyGrowth <= choices,
          "more dialog keys than choices: " + std::to_string(keyGrowth));
    if (before.gdi >= 0 && after.gdi >= 0) {
        Check(phase, after.gdi - before.gdi <= kGdiBound,
              "GDI objects grew by " + std::to_string(after.gdi - before.gdi));
        Check(phase, after.user - before.user <= kUserBound,
              "USER objects grew by " + std::to_string(after.user - before.user));
    } else {
        std::printf("  GDI and USER objects could not be counted\n");
    }
    Check(phase, after.committed - before.committed <= kMemoryBound,
          "committed memory grew by " + std::to_string(after.committed - before.committed));
    CheckSettled(phase, k, windows);
    Check(phase, ExitsWithZero(k), "Exit after the soak");
    Check(phase, Differences(files, Take(dir.path)).empty(), "nothing written");
}

// Ends the whole run if it outlives its bound: a hang anywhere is a failure.
DWORD WINAPI Watchdog(void* limitMs) {
    Sleep(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(limitMs)));
    std::printf("FAIL: the run took longer than its bound: hung\n");
    std::fflush(stdout);
    ExitProcess(2);
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 3;
    int icons = 150;
    int names = 60;
    unsigned seed = 20261218;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes")) {
            minutes = std::atof(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--icons")) {
            icons = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--names")) {
            names = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--seed")) {
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
        }
    }
    // The soak itself, plus generous time for the other runs.
    auto bound = static_cast<UINT_PTR>((minutes + 20 + (icons + names) / 30.0) * 60000);
    CloseHandle(CreateThread(nullptr, 0, Watchdog, reinterpret_cast<void*>(bound), 0, nullptr));

    std::printf("korvel soak, %s, seed %u\n", sizeof(void*) == 8 ? "x86_64" : "i686", seed);
    std::fflush(stdout);
    std::mt19937 rng(seed);
    DWORD start = GetTickCount();
    Fuzz(rng);
    Depth();
    Icons(rng, icons);
    Names(rng, names);
    Soak(rng, minutes);

    std::printf("  messages posted          %llu\n", figures.posted);
    std::printf("  deepest stack of notices %zu\n", figures.deepestNotices);
    std::printf("  files tried              %u (%d icons, the rest firmware names)\n",
                figures.filesTried, icons);
    std::printf("  korvel.exe runs          %u (%u start(s) tried again)\n", figures.starts,
                figures.startRetries);
    std::printf("  time                     %.1f min\n", (GetTickCount() - start) / 60000.0);
    std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
