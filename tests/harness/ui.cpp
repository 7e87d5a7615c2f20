/*
 * Reads another process's windows by messages with a time limit, a program's manifest from its
 * resources, and a window's picture from the screen. ControlsOf gathers the visible handles first
 * and then asks each for class and text; AllText builds on it.
 */
#include "ui.h"

#include "harness.h"

namespace harness {

namespace {

// A control's text as the user sees it; an edit control of another process
// gives it only when asked.
std::string ControlText(HWND control) {
    char buffer[1024] = {};
    // Starts at 0, so a call that fails without setting it gives an empty text. Longer texts are
    // cut to the 1023 characters that fit before the null.
    DWORD_PTR length = 0;
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                        SMTO_BLOCK, kWindowTimeoutMs, &length);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

// EnumChildWindows goes into children of children itself, so no recursion is needed.
// IsWindowVisible looks at the parents too: what lies on a hidden page is left out.
BOOL CALLBACK CollectVisible(HWND child, LPARAM out) {
    if (IsWindowVisible(child)) {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
    }
    return TRUE;
}

}  // namespace

std::vector<Control> ControlsOf(HWND top) {
    std::vector<HWND> found;
    EnumChildWindows(top, CollectVisible, reinterpret_cast<LPARAM>(&found));
    std::vector<Control> controls;
    for (HWND child : found) {
        controls.push_back({child, ClassOf(child), ControlText(child)});
    }
    return controls;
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
    // Mapped as data, none of the program's code runs, and its width need not be ours.
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST) : nullptr) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // Copied by its size, as a resource need not end in a null, and before FreeLibrary, which
        // takes the bytes away.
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
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::string pixels;
    // Once the window has drawn what it shows: two pictures alike.
    for (int tries = 0; tries < 100; ++tries) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Taken from the screen, so a window lying over this one is in the picture too.
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // GetDIBits needs the bitmap selected into no device context.
        SelectObject(memory, old);
        // Bitmap rows fill up to a multiple of 4 bytes: a width of 101 needs 303, rounded to 304.
        std::string taken(static_cast<size_t>((width * 3 + 3) & ~3) * static_cast<size_t>(height),
                          '\0');
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), &taken[0],
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        // The first picture has only the empty string to match, so a second is needed. After 100
        // unlike ones, about 5 seconds, the last is saved all the same.
        if (taken == pixels) {
            break;
        }
        pixels = taken;
        Sleep(50);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // With 24 bits a pixel there is no colour table, so the pixels begin right after the two
    // headers.
    BITMAPFILEHEADER file = {0x4d42, static_cast<DWORD>(sizeof file + sizeof info + pixels.size()),
                             0, 0, sizeof file + sizeof info};
    WriteFile(path, std::string(reinterpret_cast<char*>(&file), sizeof file) +
                        std::string(reinterpret_cast<char*>(&info), sizeof info) + pixels);
}

}  // namespace harness
