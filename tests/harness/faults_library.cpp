// korvel_faults.dll: loaded into korvel.exe while its main thread is still
// suspended. It reads the plan that the test left for this process and
// redirects the planned operations of the program's import table to the
// stand-ins below, which fail on cue and otherwise call the real function.
// It stays loaded for the life of the process.

#include <windows.h>
// After windows.h, which they build on.
#include <cderr.h>
#include <commdlg.h>

#include <cstring>

#include "faults_protocol.h"
#include "shared_names.h"

namespace {

faults::Shared* plan = nullptr;

// Whether a planned fault is about this call of `operation`, naming `name`.
bool Matches(const faults::Fault& f, const char* operation, const char* name) {
    return std::strcmp(f.operation, operation) == 0 &&
           (f.match[0] == '\0' || (name != nullptr && lstrcmpiA(f.match, name) == 0));
}

// The faults planned for `operation` whose match fits `name` count the call;
// gives the one due to act on it, if any.
faults::Fault* Due(const char* operation, const char* name) {
    faults::Fault* due = nullptr;
    for (faults::Fault& f : plan->faults) {
        if (!Matches(f, operation, name)) {
            continue;
        }
        ++f.calls;
        if (f.first > 0 && f.calls >= f.first && (f.count == 0 || f.calls < f.first + f.count)) {
            ++f.failed;
            due = &f;
        }
    }
    return due;
}

// As Due, for faults that fail the call: with their last error set.
faults::Fault* Fails(const char* operation, const char* name) {
    faults::Fault* failing = Due(operation, name);
    if (failing) {
        SetLastError(failing->error);
    }
    return failing;
}

// A resource name that is a string, not a number.
const char* NameOf(const char* name) {
    return IS_INTRESOURCE(name) ? nullptr : name;
}

// The real functions, as the import table held them (or, for late-loaded
// ones, as the real GetProcAddress gave them).
decltype(&RegisterClassExA) realRegisterClassExA;
decltype(&CreateWindowExA) realCreateWindowExA;
decltype(&LoadIconA) realLoadIconA;
decltype(&LoadCursorA) realLoadCursorA;
decltype(&CreateMenu) realCreateMenu;
decltype(&CreatePopupMenu) realCreatePopupMenu;
decltype(&AppendMenuA) realAppendMenuA;
decltype(&SetMenu) realSetMenu;
decltype(&LoadImageA) realLoadImageA;
decltype(&MessageBoxA) realMessageBoxA;
decltype(&GetOpenFileNameA) realGetOpenFileNameA;
decltype(&CreateFileA) realCreateFileA;
decltype(&LoadLibraryA) realLoadLibraryA;
decltype(&GetProcAddress) realGetProcAddress;

ATOM WINAPI FakeRegisterClassExA(const WNDCLASSEXA* wc) {
    return Fails("RegisterClassExA", NameOf(wc->lpszClassName)) ? 0 : realRegisterClassExA(wc);
}

HWND WINAPI FakeCreateWindowExA(DWORD exStyle,
                                LPCSTR className,
                                LPCSTR title,
                                DWORD style,
                                int x,
                                int y,
                                int width,
                                int height,
                                HWND parent,
                                HMENU menu,
                                HINSTANCE instance,
                                LPVOID param) {
    for (faults::Fault& f : plan->faults) {
        if (Matches(f, "CreateWindowExA", NameOf(className))) {
            faults::WindowArguments& w = f.window;
            w = {exStyle,
                 style,
                 x,
                 y,
                 width,
                 height,
                 parent != nullptr,
                 menu != nullptr,
                 param != nullptr,
                 title != nullptr,
                 {}};
            if (title) {
                lstrcpynA(w.title, title, faults::kMaxTitle);
            }
        }
    }
    if (Fails("CreateWindowExA", NameOf(className))) {
        return nullptr;
    }
    return realCreateWindowExA(exStyle, className, title, style, x, y, width, height, parent, menu,
                               instance, param);
}

HICON WINAPI FakeLoadIconA(HINSTANCE instance, LPCSTR name) {
    return Fails("LoadIconA", NameOf(name)) ? nullptr : realLoadIconA(instance, name);
}

HCURSOR WINAPI FakeLoadCursorA(HINSTANCE instance, LPCSTR name) {
    return Fails("LoadCursorA", NameOf(name)) ? nullptr : realLoadCursorA(instance, name);
}

HMENU WINAPI FakeCreateMenu() {
    return Fails("CreateMenu", nullptr) ? nullptr : realCreateMenu();
}

HMENU WINAPI FakeCreatePopupMenu() {
    return Fails("CreatePopupMenu", nullptr) ? nullptr : realCreatePopupMenu();
}

BOOL WINAPI FakeAppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR item) {
    return Fails("AppendMenuA", NameOf(item)) ? FALSE : realAppendMenuA(menu, flags, id, item);
}

BOOL WINAPI FakeSetMenu(HWND window, HMENU menu) {
    return Fails("SetMenu", nullptr) ? FALSE : realSetMenu(window, menu);
}

HANDLE WINAPI
FakeLoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
    if (Fails("LoadImageA", NameOf(name))) {
        return nullptr;
    }
    return realLoadImageA(instance, name, type, width, height, flags);
}

// A failed box returns at once, without showing anything.
int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return Fails("MessageBoxA", text) ? 0 : realMessageBoxA(owner, text, caption, type);
}

// The file name buffer as the damaged record states it: too small for any path.
constexpr DWORD kTooSmall = 4;

// Every planned GetOpenFileNameA keeps the record as the call brings it.
void RecordDialog(const OPENFILENAMEA* ofn) {
    for (faults::Fault& f : plan->faults) {
        if (!Matches(f, "GetOpenFileNameA", nullptr)) {
            continue;
        }
        faults::DialogArguments& d = f.dialog;
        d = {};
        d.seen = TRUE;
        DWORD size = ofn->lStructSize < sizeof d.record ? ofn->lStructSize : sizeof d.record;
        std::memcpy(&d.record, ofn, size);
        d.fileEmpty = ofn->lpstrFile != nullptr && ofn->lpstrFile[0] == '\0';
    }
}

// The real dialog fails, given a record damaged so that it reports the planned
// extended error; or it runs as asked, and a confirmation is answered with
// the planned value instead of 1, or with the path buffer filled to its end.
BOOL WINAPI FakeGetOpenFileNameA(LPOPENFILENAMEA ofn) {
    RecordDialog(ofn);
    faults::Fault* f = Fails("GetOpenFileNameA", nullptr);
    if (!f) {
        return realGetOpenFileNameA(ofn);
    }
    if (f->act == faults::Act::FillBuffer) {
        BOOL confirmed = realGetOpenFileNameA(ofn);
        if (confirmed == TRUE && ofn->lpstrFile) {
            // The chosen path, and after it as much of a longer name as fits:
            // read past its end, it would name no file.
            size_t length = strnlen(ofn->lpstrFile, ofn->nMaxFile);
            std::memset(ofn->lpstrFile + length, 'x', ofn->nMaxFile - length);
        }
        return confirmed;
    }
    auto extendedError =
        reinterpret_cast<decltype(&CommDlgExtendedError)>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("comdlg32.dll"), "CommDlgExtendedError")));
    BOOL result = FALSE;
    switch (f->error) {
        case 0:
            result = realGetOpenFileNameA(ofn);
            if (result == TRUE) {
                result = static_cast<BOOL>(f->result);
            }
            break;
        case CDERR_STRUCTSIZE: {
            DWORD size = ofn->lStructSize;
            ofn->lStructSize = 0;
            result = realGetOpenFileNameA(ofn);
            ofn->lStructSize = size;
            break;
        }
        case FNERR_BUFFERTOOSMALL: {
            DWORD size = ofn->nMaxFile;
            ofn->nMaxFile = kTooSmall;
            result = realGetOpenFileNameA(ofn);
            ofn->nMaxFile = size;
            break;
        }
        default:
            break;
    }
    f->dialogError = extendedError ? extendedError() : 0xffffffff;
    return result;
}

HANDLE WINAPI FakeCreateFileA(LPCSTR path,
                              DWORD access,
                              DWORD share,
                              LPSECURITY_ATTRIBUTES security,
                              DWORD disposition,
                              DWORD flags,
                              HANDLE templateFile) {
    faults::Fault* f = Due("CreateFileA", path);
    if (f && f->act == faults::Act::RemoveFirst) {
        // As if another program took the file away after the dialog.
        DeleteFileA(path);
    } else if (f) {
        SetLastError(f->error);
        return INVALID_HANDLE_VALUE;
    }
    return realCreateFileA(path, access, share, security, disposition, flags, templateFile);
}

HMODULE WINAPI FakeLoadLibraryA(LPCSTR name) {
    return Fails("LoadLibraryA", name) ? nullptr : realLoadLibraryA(name);
}

struct Operation {
    const char* name;
    void* standIn;
    void** real;
};

template <typename Function>
void* Address(Function f) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

template <typename Function>
void** Slot(Function* f) {
    return reinterpret_cast<void**>(f);
}

FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name);

const Operation kOperations[] = {
    {"RegisterClassExA", Address(FakeRegisterClassExA), Slot(&realRegisterClassExA)},
    {"CreateWindowExA", Address(FakeCreateWindowExA), Slot(&realCreateWindowExA)},
    {"LoadIconA", Address(FakeLoadIconA), Slot(&realLoadIconA)},
    {"LoadCursorA", Address(FakeLoadCursorA), Slot(&realLoadCursorA)},
    {"CreateMenu", Address(FakeCreateMenu), Slot(&realCreateMenu)},
    {"CreatePopupMenu", Address(FakeCreatePopupMenu), Slot(&realCreatePopupMenu)},
    {"AppendMenuA", Address(FakeAppendMenuA), Slot(&realAppendMenuA)},
    {"SetMenu", Address(FakeSetMenu), Slot(&realSetMenu)},
    {"LoadImageA", Address(FakeLoadImageA), Slot(&realLoadImageA)},
    {"MessageBoxA", Address(FakeMessageBoxA), Slot(&realMessageBoxA)},
    {"GetOpenFileNameA", Address(FakeGetOpenFileNameA), Slot(&realGetOpenFileNameA)},
    {"CreateFileA", Address(FakeCreateFileA), Slot(&realCreateFileA)},
    {"LoadLibraryA", Address(FakeLoadLibraryA), Slot(&realLoadLibraryA)},
    {"GetProcAddress", Address(FakeGetProcAddress), Slot(&realGetProcAddress)},
};

const Operation* Find(const char* name) {
    for (const Operation& op : kOperations) {
        if (std::strcmp(op.name, name) == 0) {
            return &op;
        }
    }
    return nullptr;
}

bool Planned(const char* operation) {
    bool planned = false;
    for (faults::Fault& f : plan->faults) {
        planned = planned || std::strcmp(f.operation, operation) == 0;
    }
    return planned;
}

void MarkPlaced(const char* operation) {
    for (faults::Fault& f : plan->faults) {
        if (std::strcmp(f.operation, operation) == 0) {
            f.placed = TRUE;
        }
    }
}

// The program looks its late functions up here, and keeps what it is given:
// a planned one gets its stand-in.
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
    if (IS_INTRESOURCE(name)) {
        return realGetProcAddress(module, name);
    }
    if (Fails("GetProcAddress", name)) {
        return nullptr;
    }
    FARPROC real = realGetProcAddress(module, name);
    const Operation* op = Find(name);
    if (real && op && op->real != Slot(&realGetProcAddress) && Planned(op->name)) {
        *op->real = reinterpret_cast<void*>(real);
        MarkPlaced(op->name);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(op->standIn));
    }
    return real;
}

template <typename T>
T* At(BYTE* base, DWORD rva) {
    return reinterpret_cast<T*>(base + rva);
}

void Redirect(IMAGE_THUNK_DATA* slot, const Operation& op) {
    *op.real = reinterpret_cast<void*>(slot->u1.Function);
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(op.standIn);
    VirtualProtect(slot, sizeof *slot, old, &old);
    MarkPlaced(op.name);
}

// Every planned operation in the program's import table, and GetProcAddress
// always, for the late ones.
void RedirectImports() {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    auto* nt = At<IMAGE_NT_HEADERS>(
        base, static_cast<DWORD>(reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew));
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    plan->importsBound = TRUE;
    for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(base, directory.VirtualAddress); d->Name; ++d) {
        auto* names = At<IMAGE_THUNK_DATA>(base, d->OriginalFirstThunk);
        auto* slots = At<IMAGE_THUNK_DATA>(base, d->FirstThunk);
        for (; d->OriginalFirstThunk && names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            // Unbound, a slot still holds what the name table holds.
            if (slots->u1.Function == names->u1.AddressOfData) {
                plan->importsBound = FALSE;
            }
            auto* byName =
                At<IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(names->u1.AddressOfData));
            const Operation* op = Find(reinterpret_cast<const char*>(byName->Name));
            if (op && (Planned(op->name) || op->real == Slot(&realGetProcAddress))) {
                Redirect(slots, *op);
            }
        }
    }
}

void Install() {
    char name[64];
    harness::SharedName(faults::kPlanName, GetCurrentProcessId(), name, sizeof name);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping) {
        return;
    }
    // Kept mapped and open for the life of the process.
    plan = static_cast<faults::Shared*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(faults::Shared)));
    if (!plan) {
        return;
    }
    RedirectImports();
    plan->thread = GetCurrentThreadId();
    plan->loaded = TRUE;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Install();
    }
    return TRUE;
}
