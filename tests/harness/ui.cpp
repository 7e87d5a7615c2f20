/*
 * Looks at programs from outside: their processes, windows, control texts, manifest and picture on
 * screen. Process questions start from one toolhelp snapshot, in which descendants are found by
 * parent id, and window questions start from the visible children of a top-level window. Messages
 * sent here carry a time limit, so a stuck program cannot hang the caller. When a control does not
 * answer, ControlsOf prints the report of SeenOf to stderr; SeenOf queries the windows itself,
 * with a shorter limit, and never goes back through ControlsOf.
 */
#include "ui.h"

// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <cstdio>
#include <map>

#include "harness.h"

namespace harness {

namespace {

// How long a report of what a wait saw gives a thread to answer: one that
// takes longer is said not to answer.
constexpr DWORD kSeenAnswerMs = 2000;

// A control's text as the user sees it, if its thread answers in time; an
// edit control of another process gives it only when asked.
bool ControlText(HWND control, DWORD timeoutMs, std::string& text) {
    char buffer[1024] = {};
    DWORD_PTR length = 0;
    // On a timeout or a vanished window `text` is left as it was, which lets SeenOf keep the text
    // it already had.
    if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                             SMTO_BLOCK, timeoutMs, &length)) {
        return false;
    }
    // The reply is the number of characters copied, without the terminator, so longer text is cut
    // at 1023. A count that could not fit the buffer gives an empty string.
    text.assign(buffer, length < sizeof buffer ? length : 0);
    return true;
}

BOOL CALLBACK CollectVisible(HWND child, LPARAM out) {
    if (IsWindowVisible(child)) {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
    }
    // TRUE keeps the enumeration going past hidden children; FALSE would end it at the first one.
    return TRUE;
}

std::vector<HWND> VisibleChildren(HWND top) {
    std::vector<HWND> found;
    EnumChildWindows(top, CollectVisible, reinterpret_cast<LPARAM>(&found));
    return found;
}

DWORD ProcessOf(HWND window) {
    // Stays 0 if the window is already gone.
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

struct Process {
    DWORD parent;
    std::string exe;
};

// Every running process, by id.
std::map<DWORD, Process> Processes() {
    std::map<DWORD, Process> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        // An empty map here means no descendants are found, and SeenOf then shows its process as
        // ended.
        return found;
    }
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        found[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    }
    CloseHandle(snapshot);
    return found;
}

// Depth first, each child followed by its own descendants: if 10 started 20 and 40, and 20 started
// 30, the result for 10 is 20, 30, 40. A process listed as its own parent is skipped, as it would
// recurse without end.
std::vector<DWORD> DescendantsIn(const std::map<DWORD, Process>& processes, DWORD pid) {
    std::vector<DWORD> found;
    for (const auto& [id, process] : processes) {
        if (process.parent == pid && id != pid) {
            found.push_back(id);
            for (DWORD below : DescendantsIn(processes, id)) {
                found.push_back(below);
            }
        }
    }
    return found;
}

std::string Hex(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

}  // namespace

// One step's time for all of them: a thread that has not answered for one
// control will not for the next, where each would wait as long again.
std::vector<Control> ControlsOf(HWND top) {
    std::vector<Control> controls;
    bool answering = true;
    for (HWND child : VisibleChildren(top)) {
        std::string text;
        if (answering && !ControlText(child, kWindowTimeoutMs, text)) {
            answering = false;
            std::fprintf(stderr, "the thread of window %s did not answer in %lu ms; it shows\n%s",
                         Hex(top).c_str(), static_cast<unsigned long>(kWindowTimeoutMs),
                         SeenOf(ProcessOf(top)).c_str());
        }
        // Once the thread has failed to answer, the remaining controls are still listed, with
        // their class and an empty text.
        controls.push_back({child, ClassOf(child), text});
    }
    return controls;
}

// WM_NULL asks for nothing, so a reply shows just that the window's thread is handling messages.
bool Answers(HWND window) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, kWindowTimeoutMs, &ignored) != 0;
}

std::vector<DWORD> Descendants(DWORD pid) {
    return DescendantsIn(Processes(), pid);
}

std::string SeenOf(DWORD pid) {
    // One snapshot serves both the tree and the names, so they agree with each other. The process
    // asked about is reported even if it is missing from it.
    std::map<DWORD, Process> processes = Processes();
    std::vector<DWORD> tree = {pid};
    for (DWORD below : DescendantsIn(processes, pid)) {
        tree.push_back(below);
    }
    std::string seen;
    for (DWORD id : tree) {
        auto it = processes.find(id);
        seen += "  process " + std::to_string(id) + " " +
                (it == processes.end()
                     ? "(ended)"
                     : it->second.exe + ", started by " + std::to_string(it->second.parent)) +
                "\n";
        for (HWND top : Windows(id)) {
            bool shown = IsWindowVisible(top) != FALSE;
            seen += "    window " + Hex(top) + " " + ClassOf(top) + " \"" + Text(top) + "\"" +
                    (shown ? "" : " (hidden)") + (IsWindowEnabled(top) ? "" : " (disabled)");
            // A hidden window gets its one line; its thread is not asked and its children are not
            // listed.
            if (!shown) {
                seen += "\n";
                continue;
            }
            DWORD_PTR ignored = 0;
            bool answers =
                SendMessageTimeoutA(top, WM_NULL, 0, 0, SMTO_BLOCK, kSeenAnswerMs, &ignored) != 0;
            seen += answers ? "\n" : " (its thread does not answer)\n";
            for (HWND child : VisibleChildren(top)) {
                // The text kept with the window, which asks nothing of its
                // thread; an edit control's own only from a thread that answers.
                std::string text = Text(child);
                if (answers && ClassOf(child) == "Edit") {
                    ControlText(child, kSeenAnswerMs, text);
                }
                seen += "      " + ClassOf(child) + " \"" + text + "\"" +
                        (IsWindowEnabled(child) ? "" : " (disabled)") + "\n";
            }
        }
    }
    return seen;
}

std::string AllText(HWND top) {
    std::string text;
    for (const Control& c : ControlsOf(top)) {
        text += c.text + "\n";
    }
    return text;
}

std::string ManifestOf(const std::string& exe) {
    std::string text;
    // Mapped as data, so none of the program's code runs. A file that does not load, or has no
    // manifest under id 1, gives an empty string.
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST) : nullptr) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // A resource has no terminator to rely on, so its length comes from SizeofResource. The
        // copy is made before FreeLibrary unmaps the bytes.
        text.assign(bytes ? bytes : "", bytes ? SizeofResource(module, found) : 0);
    }
    if (module) {
        FreeLibrary(module);
    }
    return text;
}

void SaveShot(HWND window, const std::string& path) {
    RECT r = {};
    if (!GetWindowRect(window, &r)) {
        return;
    }
    int width = r.right - r.left;
    int height = r.bottom - r.top;
    // The picture is copied from the screen, so whatever covers the window is in it too.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height means bottom row first, the usual order in a BMP file.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::string pixels;
    // Once the window has drawn what it shows: two pictures alike.
    for (int tries = 0; tries < 100; ++tries) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // GetDIBits requires that the bitmap not be selected into a device context.
        SelectObject(memory, old);
        // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
        std::string taken(static_cast<size_t>((width * 3 + 3) & ~3) * static_cast<size_t>(height),
                          '\0');
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), &taken[0],
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        // The first picture is compared with an empty string, so at least two are taken when there
        // are pixels. A window that keeps changing is given up on after 100 tries, about 5 seconds
        // of sleeping, and its last picture is saved.
        if (taken == pixels) {
            break;
        }
        pixels = taken;
        Sleep(50);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // 0x4d42 is "BM" in little-endian order. The pixels start at 14 + 40 = 54 bytes, right after
    // the two headers, since 24-bit colour needs no palette.
    BITMAPFILEHEADER file = {0x4d42, static_cast<DWORD>(sizeof file + sizeof info + pixels.size()),
                             0, 0, sizeof file + sizeof info};
    WriteFile(path, std::string(reinterpret_cast<char*>(&file), sizeof file) +
                        std::string(reinterpret_cast<char*>(&info), sizeof info) + pixels);
}

}  // namespace harness
