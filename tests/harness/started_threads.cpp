// Linked into every Windows test program: the program ends only once each
// thread it has started has finished starting.
//
// GoogleTest starts a thread of its own the first time a thread of the
// program uses a per-thread value (SCOPED_TRACE does), to see that thread
// end. A program whose last test does so ends a moment later, while the new
// thread may still be in 32-bit Wine's set-up of it; ending a thread there
// faults inside Wine, and the whole program dies with SIGSEGV (status 139)
// after every test has passed. A thread is set up once the loader tells the
// program about it, which the callback below hears; at exit the program
// waits for that.

#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr LONG kMaxThreads = 1024;
constexpr DWORD kPollMs = 1;
// A thread that is not set up by then never will be, or the loader keeps
// quiet about it: the program ends all the same, and says so.
constexpr DWORD kCapMs = 60000;

LONG announced = 0;
LONG announcedIds[kMaxThreads];

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        LONG slot = InterlockedIncrement(&announced) - 1;
        if (slot < kMaxThreads) {
            InterlockedExchange(&announcedIds[slot], static_cast<LONG>(GetCurrentThreadId()));
        }
    }
}

bool Announced(DWORD id) {
    LONG count = InterlockedCompareExchange(&announced, 0, 0);
    for (LONG i = 0; i < count && i < kMaxThreads; ++i) {
        if (static_cast<DWORD>(InterlockedCompareExchange(&announcedIds[i], 0, 0)) == id) {
            return true;
        }
    }
    // Beyond the table every thread counts as started.
    return count >= kMaxThreads;
}

// Whether a thread of this process, other than the caller, is still starting.
bool AnyStarting() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool starting = false;
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more && !starting;
         more = Thread32Next(snapshot, &thread)) {
        starting = thread.th32OwnerProcessID == GetCurrentProcessId() &&
                   thread.th32ThreadID != GetCurrentThreadId() && !Announced(thread.th32ThreadID);
    }
    CloseHandle(snapshot);
    return starting;
}

void WaitForStartingThreads() {
    DWORD start = GetTickCount();
    while (AnyStarting()) {
        if (GetTickCount() - start > kCapMs) {
            std::fprintf(stderr, "a thread of the program did not finish starting\n");
            return;
        }
        Sleep(kPollMs);
    }
}

// Registered before main runs, so it runs after main has returned.
const int registered = std::atexit(WaitForStartingThreads);

}  // namespace

// The loader calls the program's TLS callbacks for every thread that starts.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK korvel_on_thread_start = OnThread;
