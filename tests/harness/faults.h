// Starts korvel.exe with chosen platform operations made to fail inside it,
// from before its entry point: see faults_protocol.h.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "faults_protocol.h"
#include "harness.h"

namespace harness {

// The plan and the library's report, in memory shared with one process. It
// stays readable after the process has ended.
struct FaultPlan {
    HANDLE mapping = nullptr;
    faults::Shared* shared = nullptr;

    FaultPlan() = default;
    ~FaultPlan();
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;
};

// The `first` matched call of `operation` (counting from 1) and `count` after
// it fail (0: all from there on), leaving `error`; see faults::Fault.
faults::Fault Fault(const char* operation,
                    const char* match = "",
                    int first = 1,
                    int count = 0,
                    DWORD error = 0,
                    INT_PTR result = 0);

// Calls counted, none failed.
faults::Fault Watch(const char* operation, const char* match = "");

// The `first` matched call of `operation` and `count` after it (0: all from
// there on) meet `act` instead of a failure; see faults::Act.
faults::Fault Acting(faults::Act act,
                     const char* operation,
                     const char* match = "",
                     int first = 1,
                     int count = 0);

// Creates korvel.exe suspended in `dir`, loads the fault library into it with
// `faults` as its plan, and lets the program run. Waits for no window
// (WaitStarted does).
bool StartWithFaults(Korvel& k,
                     const std::string& dir,
                     const std::vector<faults::Fault>& faults,
                     FaultPlan& plan);

}  // namespace harness
