// What the probe library reports from inside a running korvel.exe.
//
// Some state cannot be read from another process under Wine (another
// process's menus, class brushes and icons, WM_GETICON), so the tests load
// korvel_probe.dll into the program and read its report from shared memory.
// Test and probe are built by the same compiler for the same width, so the
// records are shared as they are.
#pragma once

#include <windows.h>

#include <cstdio>

namespace probe {

constexpr int kMaxText = 96;
constexpr int kMaxItems = 24;
constexpr int kMaxPopups = 4;

struct ClassReport {
    BOOL found;
    UINT style;
    UINT_PTR brush;
    BOOL iconIsStock;
    BOOL smallIconIsStock;
    BOOL cursorIsStock;
    int classExtra;
    int windowExtra;
    BOOL hasProcedure;
    BOOL hasMenuName;
};

struct ItemReport {
    char text[kMaxText];
    UINT type;
    UINT state;
    UINT id;
    BOOL hasSubmenu;
};

struct PopupReport {
    ItemReport item;  // the entry on the menu bar
    int count;        // GetMenuItemCount of its pop-up
    ItemReport children[kMaxItems];
};

struct MenuReport {
    BOOL present;
    int count;  // items on the menu bar
    PopupReport popups[kMaxPopups];
};

constexpr int kMaxIconSide = 32;

struct IconReport {
    BOOL present;
    int width;
    int height;
    COLORREF center;  // the pixel in the middle of the colour bitmap
    BOOL isClassIcon;
    // The colour bitmap as GetDIBits gives it, 32-bit BGRA, first row first,
    // for icons no larger than kMaxIconSide.
    BOOL pixelsRead;
    DWORD pixels[kMaxIconSide * kMaxIconSide];
};

struct PaintReport {
    BOOL captured;
    int width;
    int height;
    COLORREF corner;  // client pixel (1, 1)
    RECT inked;       // bounding box of pixels that differ from the corner
};

// GDI and USER objects the process holds. Wine's GetGuiResources reports
// nothing, so there the probe counts live handles in the process's tables.
struct ResourceReport {
    BOOL counted;
    BOOL scanned;  // counted by the scan, not by GetGuiResources
    DWORD gdiObjects;
    DWORD userObjects;  // windows of the process, menus, icons and cursors
};

// Whether the program has handled everything posted to it before the probe
// came: the probe posts a marker and sees the program's thread take it off
// its queue. Taken by the main loop, with no dialog of the thread in being,
// means that every command before it has run to its end.
struct SettleReport {
    BOOL answered;   // the marker was taken within the probe's wait
    BOOL modalOpen;  // a dialog of the thread existed then, shown or not yet
};

struct Request {
    HWND main;
    HWND secondary;
    BOOL paintSecondary;  // repaint the secondary window and capture its client area
    BOOL countResources;
    BOOL settleOnly;  // only the settle report
};

struct Report {
    BOOL done;
    ClassReport mainClass;
    ClassReport secondaryClass;
    MenuReport menu;
    IconReport bigIcon;
    PaintReport paint;
    BOOL dialogLibraryLoaded;  // comdlg32.dll in the process
    ResourceReport resources;
    SettleReport settle;
};

struct Shared {
    Request request;
    Report report;
};

// Named per target process, so probes of parallel tests never meet.
inline void MappingName(DWORD pid, char* out, size_t size) {
    std::snprintf(out, size, "Local\\korvel-probe-%lu", static_cast<unsigned long>(pid));
}
// Registered, so that the program's thread and the probe agree on it; the
// program leaves it to the default window procedure.
constexpr char kMarkerMessage[] = "korvel-probe-marker";
constexpr DWORD kSettleWaitMs = 120000;

// Signalled by the test for each request, once the probe is loaded.
inline void RequestEventName(DWORD pid, char* out, size_t size) {
    std::snprintf(out, size, "Local\\korvel-probe-request-%lu", static_cast<unsigned long>(pid));
}
inline void DoneEventName(DWORD pid, char* out, size_t size) {
    std::snprintf(out, size, "Local\\korvel-probe-done-%lu", static_cast<unsigned long>(pid));
}

}  // namespace probe
