// KORVEL application shell: the main window with its File and System menus,
// a hidden secondary window, and the firmware image dialog.
//
// One thread, one message loop. Read top-down: globals, window procedures,
// the dialog's library, the firmware image helpers, then WinMain.

#include <windows.h>
// After windows.h, which they build on.
#include <commdlg.h>

// ---------------------------------------------------------------------------
// Globals and constants

const char CLASSNAME[] = "KORVEL";

HMENU hmenu = nullptr;
// The pop-up being filled while the menu bar is made: File, then System,
// which it keeps. Nothing reads it afterwards.
HMENU hsub = nullptr;

// The firmware image currently held open, shared with nobody, until the next
// confirmed choice or the process end.
HANDLE hfirmware = INVALID_HANDLE_VALUE;

namespace {

constexpr char kMainTitle[] =
    "KORVEL - The world's first Playstation 4 emulation/virtualization project!";
constexpr char kSecondaryClass[] = "rgrg";
constexpr char kIconFile[] = "korvel.ico";
constexpr char kGreeting[] = "Hi";

constexpr char kNoticeText[] = "Feature not implemented yet.";
constexpr char kNoticeCaption[] = "Notice:";
constexpr char kFailedText[] = "FAILED.";

// Thin frame on purpose: no sizing border, no WS_CAPTION (overlapped windows
// get a title bar anyway).
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int kMainWidth = 640;
constexpr int kMainHeight = 480;
constexpr int kSecondaryWidth = 360;
constexpr int kSecondaryHeight = 320;
constexpr int kGreetingX = 30;
constexpr int kGreetingY = 30;
constexpr int kIconSize = 32;
constexpr int kPathBufferSize = 200;

// Each notice runs its modal loop inside the one it was opened from, so every
// open notice holds a frame of stack. Under Wine, with the 2 MiB stack, the
// stack gave out at about 900 nested notices (i686, the program hung) and 1300
// (x86_64, it ended); beyond this many open, notice commands are ignored.
constexpr int kMaxOpenNotices = 256;

// Notices open, counted until MessageBoxA returns: a notice closed below
// others keeps its frame until they close too.
int openNotices = 0;

// The firmware dialog is on show. It disables the main window, so a second
// Load can only come as a posted message, and dialogs stacked without end
// overflow the stack as notices do (about 800 on i686).
bool selecting = false;

enum CommandId : WORD {
    ID_EXIT = 0,
    ID_LOAD_FIRMWARE = 2,
    ID_GPU_SETTINGS = 3,
    ID_MEMORY_SETTINGS = 4,
    ID_INPUT_SETTINGS = 5,
    ID_MEDIACON_SETTINGS = 6,
    ID_JAGUAR_SETTINGS = 7,
    ID_RUN_FULL = 8,
    ID_SOUND_SETTINGS = 9,
    ID_OTHER_HARDWARE_SETTINGS = 16,
    ID_HLE_ONLY = 17,
    ID_BOOT_CONFIG = 18,
    ID_SAVE_STATE = 19,
    ID_LOAD_STATE = 20,
};

struct MenuItem {
    const char* label;
    WORD id;
};

// Appended in this order; the identifiers deliberately do not follow it.
constexpr MenuItem kFileMenu[] = {
    {"L&oad BIOS/firmware image", ID_LOAD_FIRMWARE},
    {"R&un full (firmware, LLE, all hardware)", ID_RUN_FULL},
    {"U&se HLE only (less accurate)", ID_HLE_ONLY},
    {"F&ull boot-up configuration", ID_BOOT_CONFIG},
    {"S&ave state", ID_SAVE_STATE},
    {"L&oad state", ID_LOAD_STATE},
    {"E&xit", ID_EXIT},
};

constexpr MenuItem kSystemMenu[] = {
    {"&GPU settings", ID_GPU_SETTINGS},
    {"&MediaCon settings", ID_MEDIACON_SETTINGS},
    {"&Jaguar settings", ID_JAGUAR_SETTINGS},
    {"&Memory settings", ID_MEMORY_SETTINGS},
    {"&Input settings", ID_INPUT_SETTINGS},
    {"&Sound settings", ID_SOUND_SETTINGS},
    {"Other hardware settings", ID_OTHER_HARDWARE_SETTINGS},
};

constexpr char kFileMenuLabel[] = "&File";
constexpr char kSystemMenuLabel[] = "&System";

}  // namespace

void SelectFile(HWND EDIT);
void LoadFile(const char* file_to_load);

// ---------------------------------------------------------------------------
// Window procedures

namespace {

template <size_t N>
void AppendPopup(const MenuItem (&items)[N], const char* label) {
    hsub = CreatePopupMenu();
    for (const MenuItem& item : items) {
        AppendMenuA(hsub, MF_STRING, item.id, item.label);
    }
    AppendMenuA(hmenu, MF_POPUP, reinterpret_cast<UINT_PTR>(hsub), label);
}

void OnCreate(HWND hwnd) {
    hmenu = CreateMenu();
    AppendPopup(kFileMenu, kFileMenuLabel);
    AppendPopup(kSystemMenu, kSystemMenuLabel);
    SetMenu(hwnd, hmenu);

    // Loaded from the file, not shared, so the icon is ours for the process
    // lifetime. A missing file yields no icon and the class icons stay.
    HANDLE icon = LoadImageA(nullptr, kIconFile, IMAGE_ICON, kIconSize, kIconSize, LR_LOADFROMFILE);
    SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// No owner, so the main window stays usable while a notice is open.
void ShowNotice() {
    if (openNotices >= kMaxOpenNotices) {
        return;
    }
    ++openNotices;
    MessageBoxA(nullptr, kNoticeText, kNoticeCaption, MB_OK);
    --openNotices;
}

void OnCommand(HWND hwnd, WORD id) {
    switch (id) {
        case ID_EXIT:
            PostQuitMessage(0);
            break;
        case ID_LOAD_FIRMWARE:
            if (!selecting) {
                selecting = true;
                SelectFile(hwnd);
                selecting = false;
            }
            break;
        case ID_GPU_SETTINGS:
        case ID_MEMORY_SETTINGS:
        case ID_INPUT_SETTINGS:
        case ID_MEDIACON_SETTINGS:
        case ID_JAGUAR_SETTINGS:
            ShowNotice();
            break;
        default:
            // The remaining menu commands have no action yet.
            break;
    }
}

}  // namespace

LRESULT CALLBACK WINDOW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnCreate(hwnd);
            return 0;
        case WM_COMMAND:
            OnCommand(hwnd, LOWORD(wParam));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK WINDOW2(HWND hwnd2, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd2, &ps);
            TextOutA(hdc, kGreetingX, kGreetingY, kGreeting,
                     static_cast<int>(sizeof kGreeting - 1));
            EndPaint(hwnd2, &ps);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd2, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// The dialog's library
//
// comdlg32 brings shell32, comctl32 and more with it, so it is loaded when the
// dialog first opens, by its name alone: the start-up has restricted the search
// to the system folder. The dialog's address is kept in a variable of ours;
// nothing in the program's image is written after load, whichever sections the
// linker made read-only. Should the library be missing, or lack the dialog,
// the dialog fails as any dialog error does, with the "FAILED." box, every time.

namespace {

constexpr char kDialogLibrary[] = "comdlg32.dll";
constexpr char kOpenDialogName[] = "GetOpenFileNameA";

using OpenDialog = decltype(&GetOpenFileNameA);

// The open-file dialog, or none; looked up again at each use until found. A
// library found without it stays loaded, harmlessly.
OpenDialog FindOpenDialog() {
    static OpenDialog openDialog = nullptr;
    if (!openDialog) {
        HMODULE library = LoadLibraryA(kDialogLibrary);
        if (library) {
            openDialog = reinterpret_cast<OpenDialog>(
                reinterpret_cast<void (*)()>(GetProcAddress(library, kOpenDialogName)));
        }
    }
    return openDialog;
}

}  // namespace

// ---------------------------------------------------------------------------
// Firmware image

namespace {

// Whether the text ends, with a zero byte, within its buffer.
template <size_t N>
bool Ends(const char (&text)[N]) {
    for (char c : text) {
        if (c == '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

// EDIT is the dialog's owner, the main window; fsize is the path buffer.
void SelectFile(HWND EDIT) {
    char fsize[kPathBufferSize];
    fsize[0] = '\0';

    // The short form of the record: the trailing reserved and extended fields
    // are left out. Its size differs between the 32- and 64-bit platforms.
    OPENFILENAMEA OFN = {};
    OFN.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    OFN.hwndOwner = EDIT;
    OFN.nFilterIndex = 1;
    OFN.lpstrFile = fsize;
    OFN.nMaxFile = static_cast<DWORD>(sizeof fsize);
    OFN.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;

    // A confirmed path that fills the buffer with no zero byte is no path:
    // some dialogs measure it in characters, not bytes, and so let through
    // one that does not fit in a double-byte code page.
    OpenDialog openDialog = FindOpenDialog();
    if (openDialog && openDialog(&OFN) == TRUE && Ends(fsize)) {
        LoadFile(fsize);
    } else {
        MessageBoxA(EDIT, kFailedText, kFailedText, MB_OK);
    }
}

void LoadFile(const char* file_to_load) {
    // Let go of the previous image first, so that choosing the same file
    // again reopens it instead of failing on our own sharing lock.
    if (hfirmware != INVALID_HANDLE_VALUE) {
        CloseHandle(hfirmware);
        hfirmware = INVALID_HANDLE_VALUE;
    }
    HANDLE F = CreateFileA(file_to_load, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    hfirmware = F;  // INVALID_HANDLE_VALUE on failure, which stays silent
}

// ---------------------------------------------------------------------------
// Start-up and message loop

namespace {

constexpr char kKernelLibrary[] = "kernel32.dll";
constexpr char kRestrictSearchName[] = "SetDefaultDllDirectories";

// Libraries that the system's own DLLs ask for by name alone (the dialog's
// pull in dozens) come from the system folder only: not from the program's
// folder, where a download sits beside whatever else was downloaded, nor from
// the current one, which the dialog moves to the chosen file's folder. The
// call is looked up, since Windows 7 lacks it without an update. There the
// system folder, made the search's one extra folder, takes the current folder
// out; an empty name does so on Windows too, but Wine takes it for none.
void RestrictLibrarySearch() {
    auto searchOnly =
        reinterpret_cast<decltype(&SetDefaultDllDirectories)>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA(kKernelLibrary), kRestrictSearchName)));
    if (searchOnly && searchOnly(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return;
    }
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    SetDllDirectoryA(length > 0 && length < sizeof system ? system : "");
}

void FillClass(WNDCLASSEXA& wc, WNDPROC procedure, HINSTANCE hTHIS, const char* name) {
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = procedure;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hTHIS;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour plus one: the client area is erased in the hot-track colour.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_HOTLIGHT + 1);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = name;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hTHIS, HINSTANCE hPREV, LPSTR lpsz, int SHOW) {
    (void)hPREV;
    (void)lpsz;
    // First, before anything can load a library.
    RestrictLibrarySearch();

    MSG messages = {};
    WNDCLASSEXA wc = {};
    WNDCLASSEXA wc2 = {};
    FillClass(wc, WINDOW, hTHIS, CLASSNAME);
    FillClass(wc2, WINDOW2, hTHIS, kSecondaryClass);

    if (!RegisterClassExA(&wc)) {
        return 0;
    }
    if (!RegisterClassExA(&wc2)) {
        return 0;
    }

    HWND hwnd =
        CreateWindowExA(0, CLASSNAME, kMainTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        kMainWidth, kMainHeight, nullptr, nullptr, hTHIS, nullptr);
    // Without a main window nothing could ever end the loop.
    if (!hwnd) {
        return 0;
    }
    HWND hwnd2 =
        CreateWindowExA(0, kSecondaryClass, nullptr, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        kSecondaryWidth, kSecondaryHeight, nullptr, nullptr, hTHIS, nullptr);
    (void)hwnd2;

    ShowWindow(hwnd, SHOW);

    while (GetMessageA(&messages, nullptr, 0, 0)) {
        TranslateMessage(&messages);
        DispatchMessageA(&messages);
    }
    return static_cast<int>(messages.wParam);
}
