// korvel_probe.dll: loaded into korvel.exe by the tests on the program's main
// thread, before the program's own code runs (harness.h, LoadInto). It looks at
// the program from inside: it opens the channel that the test made for
// this process, and for each request that the test signals it writes the
// reply of the kind asked for and signals the test. It stays loaded for the
// life of the process: a library that unloaded itself while the program's
// thread may still be on its way out of the probe's message hook would pull
// that code from under it.

#include <windows.h>
// After windows.h, which they build on.
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>

#include "facts.h"
#include "probe_protocol.h"
#include "shared_names.h"

namespace {

HMODULE self;

void ReportClass(const char* name, probe::ClassReport& out) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    out.found = GetClassInfoExA(GetModuleHandleA(nullptr), name, &wc);
    if (!out.found) {
        return;
    }
    out.style = wc.style;
    out.brush = reinterpret_cast<UINT_PTR>(wc.hbrBackground);
    out.iconIsStock = wc.hIcon != nullptr && wc.hIcon == LoadIconA(nullptr, IDI_APPLICATION);
    out.smallIconIsStock =
        wc.hIconSm != nullptr && wc.hIconSm == LoadIconA(nullptr, IDI_APPLICATION);
    out.cursorIsStock = wc.hCursor != nullptr && wc.hCursor == LoadCursorA(nullptr, IDC_ARROW);
    out.classExtra = wc.cbClsExtra;
    out.windowExtra = wc.cbWndExtra;
    auto procedure = reinterpret_cast<UINT_PTR>(wc.lpfnWndProc);
    auto image = reinterpret_cast<UINT_PTR>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(image + static_cast<UINT_PTR>(dos->e_lfanew));
    out.procedure = procedure;
    out.procedureInProgram =
        procedure >= image && procedure < image + nt->OptionalHeader.SizeOfImage;
    out.procedureIsDefault =
        procedure == reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(DefWindowProcA));
    out.hasMenuName = wc.lpszMenuName != nullptr;
}

void ReportItem(HMENU menu, int position, probe::ItemReport& out) {
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = out.text;
    info.cch = probe::kMaxText - 1;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &info)) {
        constexpr char kUnreadable[] = "<unreadable>";
        static_assert(sizeof kUnreadable <= sizeof out.text, "fits the report");
        std::memcpy(out.text, kUnreadable, sizeof kUnreadable);
        return;
    }
    out.type = info.fType;
    out.state = info.fState;
    out.id = info.wID;
    out.hasSubmenu = info.hSubMenu != nullptr;
}

void ReportMenu(HWND main, probe::MenuReport& out) {
    HMENU bar = GetMenu(main);
    out.present = bar != nullptr;
    if (!bar) {
        return;
    }
    out.count = GetMenuItemCount(bar);
    for (int i = 0; i < out.count && i < probe::kMaxPopups; ++i) {
        probe::PopupReport& popup = out.popups[i];
        ReportItem(bar, i, popup.item);
        HMENU sub = GetSubMenu(bar, i);
        popup.count = sub ? GetMenuItemCount(sub) : -1;
        for (int j = 0; j < popup.count && j < probe::kMaxItems; ++j) {
            ReportItem(sub, j, popup.children[j]);
        }
    }
}

// 32-bit pixels, first row first, so that (x, y) sits at y * width + x.
BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

bool ReadPixels(HBITMAP bitmap, int width, int height, DWORD* pixels) {
    BITMAPINFO bi = TopDown32(width, height);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels, &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return rows == height;
}

COLORREF CenterPixel(HBITMAP bitmap, int width, int height) {
    static DWORD pixels[256 * 256];
    if (width > 256 || height > 256 || !ReadPixels(bitmap, width, height, pixels)) {
        return CLR_INVALID;
    }
    DWORD bgra = pixels[(height / 2) * width + width / 2];
    return RGB((bgra >> 16) & 0xff, (bgra >> 8) & 0xff, bgra & 0xff);
}

void ReportIcon(HWND main, WPARAM which, probe::IconReport& out) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(main, WM_GETICON, which, 0, SMTO_BLOCK, 5000, &result);
    HICON icon = reinterpret_cast<HICON>(result);
    out.present = icon != nullptr;
    if (!icon) {
        return;
    }
    out.isClassIcon = icon == LoadIconA(nullptr, IDI_APPLICATION);
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info)) {
        return;
    }
    BITMAP bm = {};
    HBITMAP colour = info.hbmColor ? info.hbmColor : info.hbmMask;
    GetObjectA(colour, sizeof bm, &bm);
    out.width = bm.bmWidth;
    out.height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    out.center = info.hbmColor ? CenterPixel(info.hbmColor, out.width, out.height) : CLR_INVALID;
    if (info.hbmColor && out.width <= probe::kMaxIconSide && out.height <= probe::kMaxIconSide) {
        out.pixelsRead = ReadPixels(info.hbmColor, out.width, out.height, out.pixels);
    }
    if (info.hbmColor) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask) {
        DeleteObject(info.hbmMask);
    }
}

// Draws the greeting as `windowDc` would, with its font, colours and
// background mode, into a bitmap of the text's own size, and counts the
// pixels of the captured client area (`at`) at the greeting's place that
// differ from it.
template <typename Pixel>
void CompareGreeting(HDC windowDc, Pixel at, int width, int height, probe::PaintReport& out) {
    const int length = static_cast<int>(sizeof facts::kGreeting - 1);
    if (!GetTextExtentPoint32A(windowDc, facts::kGreeting, length, &out.greeting)) {
        return;
    }
    const int cx = out.greeting.cx;
    const int cy = out.greeting.cy;
    if (cx <= 0 || cy <= 0 || facts::kGreetingX + cx > width || facts::kGreetingY + cy > height) {
        return;
    }
    BITMAPINFO bi = TopDown32(cx, cy);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(windowDc);
    HBITMAP dib = CreateDIBSection(windowDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HGDIOBJ oldFont = SelectObject(dc, GetCurrentObject(windowDc, OBJ_FONT));
    SetTextColor(dc, GetTextColor(windowDc));
    SetBkColor(dc, GetBkColor(windowDc));
    SetBkMode(dc, GetBkMode(windowDc));
    out.greetingDrawn = TextOutA(dc, 0, 0, facts::kGreeting, length);
    GdiFlush();
    const DWORD* reference = static_cast<const DWORD*>(bits);
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            DWORD expected = reference[y * cx + x] & 0xffffff;
            out.greetingMismatches +=
                at(facts::kGreetingX + x, facts::kGreetingY + y) != expected ? 1 : 0;
        }
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
}

void ReportPaint(HWND window, probe::PaintReport& out) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT client;
    GetClientRect(window, &client);
    int width = client.right;
    int height = client.bottom;
    out.width = width;
    out.height = height;
    if (width <= 0 || height <= 0) {
        return;
    }

    BITMAPINFO bi = TopDown32(width, height);
    void* bits = nullptr;
    HDC windowDc = GetDC(window);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP dib = CreateDIBSection(windowDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memoryDc, dib);
    out.captured = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    GdiFlush();

    const DWORD* pixels = static_cast<const DWORD*>(bits);
    auto at = [&](int x, int y) { return pixels[y * width + x] & 0xffffff; };
    DWORD corner = at(1, 1);
    out.corner = RGB((corner >> 16) & 0xff, (corner >> 8) & 0xff, corner & 0xff);
    RECT inked = {width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (at(x, y) != corner) {
                if (x < inked.left)
                    inked.left = x;
                if (y < inked.top)
                    inked.top = y;
                if (x > inked.right)
                    inked.right = x;
                if (y > inked.bottom)
                    inked.bottom = y;
            }
        }
    }
    out.inked = inked;
    CompareGreeting(windowDc, at, width, height, out);

    SelectObject(memoryDc, old);
    DeleteObject(dib);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
}

// Handles keep their table index in the low word, and Wine accepts one with a
// zero high word, so every live object of the process is found by its index.
void ScanResources(probe::ResourceReport& out) {
    DWORD pid = GetCurrentProcessId();
    for (UINT_PTR index = 1; index < 0x10000; ++index) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0) {
            ++out.gdiObjects;
        }
    }
    // USER handles step by two; odd values name the same entry again.
    for (UINT_PTR index = 0x20; index < 0x10000; index += 2) {
        HWND window = reinterpret_cast<HWND>(index);
        DWORD owner = 0;
        if (IsWindow(window)) {
            GetWindowThreadProcessId(window, &owner);
            out.userObjects += owner == pid ? 1 : 0;
        } else if (IsMenu(reinterpret_cast<HMENU>(index))) {
            ++out.userObjects;
        } else {
            ICONINFO info = {};
            if (GetIconInfo(reinterpret_cast<HICON>(index), &info)) {
                ++out.userObjects;
                DeleteObject(info.hbmColor);
                DeleteObject(info.hbmMask);
            }
        }
    }
    out.scanned = TRUE;
}

void ReportResources(probe::ResourceReport& out) {
    HANDLE process = GetCurrentProcess();
    out.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
    out.userObjects = GetGuiResources(process, GR_USEROBJECTS);
    if (out.gdiObjects == 0 && out.userObjects == 0) {
        ScanResources(out);
    }
    out.counted = out.gdiObjects != 0 || out.userObjects != 0;
}

UINT markerMessage;
HANDLE markerTaken;
BOOL dialogAtMarker;

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
    char name[16];
    if (GetClassNameA(window, name, sizeof name) && std::strcmp(name, facts::kDialogClass) == 0) {
        *reinterpret_cast<BOOL*>(found) = TRUE;
        return FALSE;
    }
    return TRUE;
}

// On the program's thread, in whichever loop takes the message.
LRESULT CALLBACK OnGetMessage(int code, WPARAM removed, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == markerMessage) {
        BOOL found = FALSE;
        EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&found));
        dialogAtMarker = found;
        SetEvent(markerTaken);
    }
    return CallNextHookEx(nullptr, code, removed, lParam);
}

void Settle(const probe::SettleRequest& request, probe::SettleReply& out) {
    HWND main = request.main;
    DWORD thread = GetWindowThreadProcessId(main, nullptr);
    markerMessage = RegisterWindowMessageA(probe::kMarkerMessage);
    markerTaken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, OnGetMessage, self, thread);
    if (!hook || !markerTaken) {
        return;
    }
    DWORD start = GetTickCount();
    // A full queue refuses the post until the program has taken some off.
    while (!PostMessageA(main, markerMessage, 0, 0) && GetLastError() == ERROR_NOT_ENOUGH_QUOTA &&
           GetTickCount() - start < probe::kSettleWaitMs) {
        Sleep(10);
    }
    out.answered = WaitForSingleObject(markerTaken, probe::kSettleWaitMs) == WAIT_OBJECT_0;
    out.modalOpen = dialogAtMarker;
    UnhookWindowsHookEx(hook);
    // The thread takes a sent message only from a message call, so once this
    // returns it has left the hook procedure, and the next settle may hook
    // it again.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_BLOCK, probe::kSettleWaitMs, &ignored);
    CloseHandle(markerTaken);
}

void Inspect(const probe::InspectRequest& request, probe::InspectReply& reply) {
    // First, before the other reports make objects of their own.
    if (request.countResources) {
        ReportResources(reply.resources);
    }
    ReportClass(facts::kMainClass, reply.mainClass);
    ReportClass(facts::kSecondaryClass, reply.secondaryClass);
    ReportMenu(request.main, reply.menu);
    ReportIcon(request.main, ICON_BIG, reply.bigIcon);
    if (request.paintSecondary) {
        ReportPaint(request.secondary, reply.paint);
    }
    reply.dialogLibraryLoaded = GetModuleHandleA("comdlg32.dll") != nullptr;
    reply.ansiCodePage = GetACP();
}

void Lookup(const probe::LookupRequest& request, probe::LookupReply& out) {
    GetCurrentDirectoryA(sizeof out.current, out.current);
    HMODULE library = LoadLibraryA(request.name);
    out.error = library ? 0 : GetLastError();
    out.loaded = library != nullptr;
    if (library) {
        GetModuleFileNameA(library, out.path, sizeof out.path);
        FreeLibrary(library);
    }
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Handle values are multiples of four, handed out from the lowest free one:
// the scan ends after this many free values in a row.
constexpr UINT_PTR kFreeRun = 1024;

void Held(const probe::HeldRequest& request, probe::HeldReply& out) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    // Attributes only: the held image shares nothing, but this asks for none
    // of read, write or delete. Closed again before the scan, so that it is
    // not found there.
    HANDLE own = CreateFileW(request.path, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION file = {};
    out.identified = own != INVALID_HANDLE_VALUE && GetFileInformationByHandle(own, &file);
    if (own != INVALID_HANDLE_VALUE) {
        CloseHandle(own);
    }
    if (!out.identified || !query) {
        out.identified = FALSE;
        return;
    }
    out.accessRead = TRUE;
    UINT_PTR free = 0;
    for (UINT_PTR value = 4; free < kFreeRun; value += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags)) {
            ++free;
            continue;
        }
        free = 0;
        BY_HANDLE_FILE_INFORMATION info = {};
        if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
            !SameFile(info, file)) {
            continue;
        }
        PUBLIC_OBJECT_BASIC_INFORMATION basic = {};
        bool read = query(h, ObjectBasicInformation, &basic, sizeof basic, nullptr) >= 0;
        out.accessRead = out.accessRead && read;
        if (out.handles < probe::kMaxHeld) {
            out.access[out.handles] = read ? basic.GrantedAccess : 0;
        }
        ++out.handles;
    }
}

probe::Channel* channel;
HANDLE requests;
HANDLE replies;
// Set once the probe's thread runs.
HANDLE serving;

void Answer() {
    // The harness writes the next request only once this one is answered.
    LONG sequence = channel->sequence;
    switch (channel->kind) {
        case probe::Kind::Inspect:
            channel->inspectReply = {};
            Inspect(channel->inspect, channel->inspectReply);
            break;
        case probe::Kind::Settle:
            channel->settleReply = {};
            Settle(channel->settle, channel->settleReply);
            break;
        case probe::Kind::Lookup:
            channel->lookupReply = {};
            Lookup(channel->lookup, channel->lookupReply);
            break;
        case probe::Kind::Held:
            channel->heldReply = {};
            Held(channel->held, channel->heldReply);
            break;
    }
    channel->answered = sequence;
    SetEvent(replies);
}

DWORD WINAPI Serve(void*) {
    // Once, for the harness, which asks nothing before then; before the
    // program goes on, which may end at once (a plan of faults can end it).
    SetEvent(replies);
    SetEvent(serving);
    for (;;) {
        if (WaitForSingleObject(requests, INFINITE) != WAIT_OBJECT_0) {
            return 1;
        }
        Answer();
    }
}

int ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int threads = 0;
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more;
         more = Thread32Next(snapshot, &thread)) {
        threads += thread.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return threads;
}

bool MainClassRegistered() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(GetModuleHandleA(nullptr), facts::kMainClass, &wc) != FALSE;
}

// Queued by the load to the thread that loads the probe, which runs it as soon
// as the load has returned and the loader lock is free: the program goes on
// only once the probe's thread has started, since a program that ends at once
// would otherwise end that thread in the middle of 32-bit Wine's set-up of
// it, which faults (started_threads.cpp).
void CALLBACK HoldUntilServing(ULONG_PTR) {
    channel->load.heldBeforeTheProgram = !MainClassRegistered();
    WaitForSingleObject(serving, INFINITE);
}

// The channel the harness made for this process, kept open for its life.
bool OpenChannel() {
    DWORD pid = GetCurrentProcessId();
    char name[64];
    harness::SharedName(probe::kChannelName, pid, name, sizeof name);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    channel = mapping ? static_cast<probe::Channel*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0,
                                                                   0, sizeof(probe::Channel)))
                      : nullptr;
    harness::SharedName(probe::kRequestEventName, pid, name, sizeof name);
    requests = OpenEventA(SYNCHRONIZE, FALSE, name);
    harness::SharedName(probe::kReplyEventName, pid, name, sizeof name);
    replies = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    return channel && requests && replies;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        DisableThreadLibraryCalls(instance);
        if (!OpenChannel()) {
            return FALSE;
        }
        // Before the probe's own thread is made.
        channel->load.thread = GetCurrentThreadId();
        channel->load.threads = ThreadsOfThisProcess();
        channel->load.mainClassRegistered = MainClassRegistered();
        serving = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The work needs the loader lock released, so it runs on a thread of its own.
        HANDLE thread = serving ? CreateThread(nullptr, 0, Serve, nullptr, 0, nullptr) : nullptr;
        if (!thread || !QueueUserAPC(HoldUntilServing, GetCurrentThread(), 0)) {
            return FALSE;
        }
        CloseHandle(thread);
        // Before the load returns, so that the harness can tell it loaded.
        channel->ready = TRUE;
    }
    return TRUE;
}
