// korvel_bare_load.exe: a program without any protection of its own, for the
// installer's planting test. It asks for every library in its own folder by
// name alone, as the system's DLLs ask for theirs, and ends with the number
// that it could not load.

#include <windows.h>

#include <string>

int main() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, length);
    folder.erase(folder.find_last_of('\\') + 1);
    int failed = 0;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "*.dll").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return -1;
    }
    do {
        HMODULE library = LoadLibraryA(found.cFileName);
        failed += library ? 0 : 1;
        if (library) {
            FreeLibrary(library);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return failed;
}
