// korvel_planted.dll: what an attacker leaves in a downloads folder under the
// name of a library that programs look up. The tests copy it under such names
// into the folders a program searches; once loaded, it records that it was:
// beside each copy, in "<copy>.loaded", the program that loaded it.

#include <windows.h>

#include "planted_protocol.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        char record[MAX_PATH + sizeof planted::kRecordSuffix];
        DWORD length = GetModuleFileNameA(instance, record, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return TRUE;
        }
        lstrcpyA(record + length, planted::kRecordSuffix);
        char program[MAX_PATH];
        DWORD programLength = GetModuleFileNameA(nullptr, program, sizeof program);
        HANDLE file = CreateFileA(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, program, programLength, &written, nullptr);
            CloseHandle(file);
        }
    }
    return TRUE;
}
