// The plan that the fault library carries out inside korvel.exe, and what it
// saw there, in memory that the test shares with it.
//
// korvel_faults.dll is loaded into korvel.exe before its entry point runs,
// on its main thread (harness.h, LoadInto), and redirects the named entries of the program's import
// table to stand-ins that fail on cue. Functions that the program looks up itself when it first
// needs them are met where it looks them up: its GetProcAddress is redirected too, and answers them
// with the stand-in.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <commdlg.h>

namespace faults {

constexpr int kMaxFaults = 4;
constexpr int kMaxName = 64;
constexpr int kMaxTitle = 96;

// What the last matched call of CreateWindowExA asked for.
struct WindowArguments {
    DWORD exStyle;
    DWORD style;
    int x;
    int y;
    int width;
    int height;
    BOOL hasParent;
    BOOL hasMenu;
    BOOL hasParam;
    BOOL hasTitle;  // a title, not a null pointer
    char title[kMaxTitle];
};

// What a matched call of GetOpenFileNameA received, as it came in, before
// the dialog wrote anything into it.
struct DialogArguments {
    BOOL seen;
    // The record as far as its own size reaches (at most the full form); the
    // rest stays zero.
    OPENFILENAMEA record;
    BOOL fileEmpty;  // the path buffer began with a zero byte
};

// What a fault does to a call it is due for.
enum class Act : LONG {
    Fail = 0,
    // CreateFileA: the named file is deleted, then the call goes on as asked.
    RemoveFirst,
    // GetOpenFileNameA: the real dialog runs; a confirmation comes back with
    // the whole path buffer filled, no zero byte in it.
    FillBuffer,
};

// One operation made to fail, or only watched.
struct Fault {
    char operation[kMaxName];  // as imported: "RegisterClassExA"
    // Only calls naming this (case-insensitive): the class of RegisterClassExA
    // and CreateWindowExA, the text of MessageBoxA, the file of LoadImageA and
    // CreateFileA, the library of LoadLibraryA, the function of
    // GetProcAddress. Empty: every call.
    char match[kMaxName];
    int first;  // the first matched call that fails, counting from 1; 0: none fails
    int count;  // how many fail from there on; 0: all
    // The last error a failure leaves. For GetOpenFileNameA, the extended
    // error that the real dialog is made to give (its record is damaged to
    // that end); 0: the real dialog runs, and its 1 is answered as `result`.
    DWORD error;
    INT_PTR result;
    Act act;
    // Filled in by the library.
    BOOL placed;             // the operation was redirected
    int calls;               // matched calls seen
    int failed;              // of them made to fail, or acted on as `act` says
    DWORD dialogError;       // GetOpenFileNameA: the extended error after the real call
    WindowArguments window;  // CreateWindowExA
    DialogArguments dialog;  // GetOpenFileNameA: the last matched call
};

struct Shared {
    Fault faults[kMaxFaults];
    BOOL loaded;        // the library has read the plan
    BOOL importsBound;  // the loader had bound the program's imports before it ran
    DWORD thread;       // the thread that loaded the library
};

// The mapping that holds the plan, made by the harness before the library
// loads (see shared_names.h).
constexpr char kPlanName[] = "faults";

}  // namespace faults
