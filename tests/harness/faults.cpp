#include "faults.h"

#include <cstdio>
#include <cstring>

#include "shared_names.h"

namespace harness {

faults::Fault Fault(const char* operation,
                    const char* match,
                    int first,
                    int count,
                    DWORD error,
                    INT_PTR result) {
    faults::Fault f = {};
    std::snprintf(f.operation, sizeof f.operation, "%s", operation);
    std::snprintf(f.match, sizeof f.match, "%s", match);
    // With first 2 and count 3, the library picks calls 2, 3 and 4; count 0 sets no upper end.
    f.first = first;
    f.count = count;
    f.error = error;
    f.result = result;
    return f;
}

faults::Fault Watch(const char* operation, const char* match) {
    // First 0 is never due, so the library counts the calls and lets them through.
    return Fault(operation, match, 0);
}

faults::Fault Acting(faults::Act act,
                     const char* operation,
                     const char* match,
                     int first,
                     int count) {
    faults::Fault f = Fault(operation, match, first, count);
    f.act = act;
    return f;
}

FaultPlan::~FaultPlan() {
    if (shared) {
        UnmapViewOfFile(shared);
    }
    if (mapping) {
        CloseHandle(mapping);
    }
}

bool StartWithFaults(Korvel& k,
                     const std::string& dir,
                     const std::vector<faults::Fault>& faults,
                     FaultPlan& plan) {
    if (faults.size() > static_cast<size_t>(faults::kMaxFaults)) {
        std::fprintf(stderr, "StartWithFaults: more than %d faults\n", faults::kMaxFaults);
        return false;
    }
    if (!Create(k, dir, -1, CREATE_SUSPENDED)) {
        return false;
    }
    char name[64];
    SharedName(faults::kPlanName, k.pid(), name, sizeof name);
    plan.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(faults::Shared), name);
    plan.shared = plan.mapping
                      ? static_cast<faults::Shared*>(MapViewOfFile(
                            plan.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(faults::Shared)))
                      : nullptr;
    if (!plan.shared) {
        std::fprintf(stderr, "StartWithFaults: no shared memory\n");
        return false;
    }
    std::memset(plan.shared, 0, sizeof *plan.shared);
    for (size_t i = 0; i < faults.size(); ++i) {
        plan.shared->faults[i] = faults[i];
    }
    // The library loads on the program's main thread once the loader has
    // bound the program's imports, before the probe, which Resume has load
    // next; the library checks that they were bound.
    if (!LoadInto(k, ProgramDir() + "\\korvel_faults.dll") || !Resume(k)) {
        return false;
    }
    if (!plan.shared->loaded) {
        std::fprintf(stderr, "StartWithFaults: the fault library did not load\n");
        return false;
    }
    if (!plan.shared->importsBound) {
        std::fprintf(stderr, "StartWithFaults: the program's imports were not bound yet\n");
        return false;
    }
    return true;
}

}  // namespace harness
