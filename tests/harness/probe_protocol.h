// The channel between a test and korvel_probe.dll inside korvel.exe.
//
// Some state cannot be read from another process under Wine (another
// process's menus, class brushes and icons, WM_GETICON), and only the
// program's own thread can say when it has taken a message, so the tests load
// korvel_probe.dll into the program before it runs, and ask it. The harness
// makes the channel (one mapping and two events, named by shared_names.h)
// before the probe loads; the probe only opens them, and answers each request
// in turn. Test and probe are built by the same compiler for the same width,
// so the records are shared as they are.
#pragma once

#include <windows.h>

namespace probe {

// What a request asks for. Each kind has its own request and reply below.
enum class Kind : LONG {
    Inspect = 1,  // the program's classes, menu, icon and painting
    Settle,       // the program's thread has taken everything posted before
    Lookup,       // a library looked up by name alone, as a system DLL does
    Held,         // the program's own handles to one file, and what each may do
};

constexpr char kChannelName[] = "probe";
constexpr char kRequestEventName[] = "probe-request";  // auto-reset, set by the harness
// Auto-reset, set by the probe after each reply, and once before the first
// request when its thread starts.
constexpr char kReplyEventName[] = "probe-reply";

// ------------------------------------------------------------ Inspect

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
    UINT_PTR procedure;
    BOOL procedureInProgram;  // code of korvel.exe's own image
    BOOL procedureIsDefault;  // the platform's DefWindowProcA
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
    // The greeting as the window's own device context draws it, with its
    // default font and colours, into a bitmap of its own: its size, and how
    // many pixels of the window's cell at the greeting's place differ from it.
    BOOL greetingDrawn;
    SIZE greeting;
    int greetingMismatches;
};

// GDI and USER objects the process holds. Wine's GetGuiResources reports
// nothing, so there the probe counts live handles in the process's tables.
struct ResourceReport {
    BOOL counted;
    BOOL scanned;  // counted by the scan, not by GetGuiResources
    DWORD gdiObjects;
    DWORD userObjects;  // windows of the process, menus, icons and cursors
};

struct InspectRequest {
    HWND main;
    HWND secondary;
    BOOL paintSecondary;  // repaint the secondary window and capture its client area
    BOOL countResources;
};

struct InspectReply {
    ClassReport mainClass;
    ClassReport secondaryClass;
    MenuReport menu;
    IconReport bigIcon;
    PaintReport paint;
    BOOL dialogLibraryLoaded;  // comdlg32.dll in the process
    ResourceReport resources;
    UINT ansiCodePage;  // the code page of the program's ANSI calls
};

// ------------------------------------------------------------- Settle

// The probe posts a marker to the main window and sees the program's thread
// take it off its queue. Taken by the main loop, with no dialog of the thread
// in being, means that every command before it has run to its end.
struct SettleRequest {
    HWND main;
};

struct SettleReply {
    BOOL answered;   // the marker was taken within the probe's wait
    BOOL modalOpen;  // a dialog of the thread existed then, shown or not yet
};

// Registered, so that the program's thread and the probe agree on it; the
// program leaves it to the default window procedure.
constexpr char kMarkerMessage[] = "korvel-probe-marker";
// How long the probe waits for the program to take the marker: the harness's
// step bound, which the probe does not include.
constexpr DWORD kSettleWaitMs = 120000;

// ------------------------------------------------------------- Lookup

// The probe loads the library by its name alone, as the system's own DLLs ask
// for theirs, says which file it got, and lets it go again.
struct LookupRequest {
    char name[MAX_PATH];
};

struct LookupReply {
    BOOL loaded;
    DWORD error;             // the last error of a load that failed
    char path[MAX_PATH];     // the file that was loaded
    char current[MAX_PATH];  // the program's current folder at the time
};

// --------------------------------------------------------------- Held

// The probe finds every handle of the process that names the file (the same
// volume and file index, however it was opened) and reads from each handle
// itself the access it was granted.
constexpr int kMaxHeld = 4;
constexpr int kMaxPath = 512;

struct HeldRequest {
    wchar_t path[kMaxPath];
};

struct HeldReply {
    BOOL identified;  // the probe could tell which file the path names
    int handles;      // handles of the process to that file
    BOOL accessRead;  // every one of them said what it was granted
    DWORD access[kMaxHeld];
};

// --------------------------------------------------------------- Load

// What the probe saw as it loaded, before its load returned: the thread that
// loaded it, the threads the process had, and whether the program's own code
// had registered its main window's class yet; then whether that thread waited
// for the probe's own thread to start before the program's code ran.
struct LoadReport {
    DWORD thread;
    int threads;
    BOOL mainClassRegistered;
    BOOL heldBeforeTheProgram;
};

// ------------------------------------------------------------ channel

struct Channel {
    // Written by the probe once it has opened the channel, before its load returns.
    LoadReport load;
    BOOL ready;
    // Written by the harness, then the request event set.
    LONG sequence;  // of this request, counting from 1
    Kind kind;
    InspectRequest inspect;
    SettleRequest settle;
    LookupRequest lookup;
    HeldRequest held;
    // Written by the probe, then the reply event set: the reply of the kind
    // asked for, and the sequence of the request it answers.
    LONG answered;
    InspectReply inspectReply;
    SettleReply settleReply;
    LookupReply lookupReply;
    HeldReply heldReply;
};

}  // namespace probe
