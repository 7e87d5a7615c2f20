// Each core entry point called once with harmless arguments, for tests that
// check what the calls leave alone.
#pragma once

#include "FlashBIOS.h"
#include "LinkedListInterpreterMediaCon.h"
#include "SysAndThreadManager.h"

namespace coretest {

struct EntryPoint {
    const char* name;
    void (*call)();
};

inline const EntryPoint kEntryPoints[] = {
    {"READ_MAGIC_NUMBER", [] { korvel::READ_MAGIC_NUMBER(nullptr); }},
    {"CheckAddressingMode",
     [] {
         korvel::FetchOp node{};
         korvel::CheckAddressingMode(&node, "A", "data");
     }},
    {"GetSystemInfo", [] { korvel::GetSystemInfo(); }},
};

}  // namespace coretest
