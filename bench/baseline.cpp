// The floor korvel.exe is measured against: the smallest window program that
// registers one class, creates and shows one 640 by 480 window and runs a
// message loop. Built like korvel.exe (GUI subsystem, static runtime, the same
// options), so that what it costs is what the platform costs.
//
// Two of korvel's commands let the driver time the platform's own work in the
// same way: the GPU settings command shows an unowned message box, as korvel's
// notice does, and Exit posts the quit message.
//
// Built a second time with BASELINE_IMPORTS_COMDLG32: the same program with
// comdlg32 among its imports, which korvel needs for its open-file dialog.
// The loader maps that DLL and what it pulls in before WinMain runs, so this
// variant shows how much of korvel's start-up the import alone costs.

#include <windows.h>

#include "baseline.h"
#include "facts.h"

#ifdef BASELINE_IMPORTS_COMDLG32
// Needs windows.h first.
#include <commdlg.h>
#endif

namespace {

LRESULT CALLBACK BaselineWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == facts::kExit) {
                PostQuitMessage(0);
            } else if (LOWORD(wParam) == facts::kGpuSettings) {
                MessageBoxA(nullptr, "Baseline.", "Baseline", MB_OK);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE hTHIS, HINSTANCE hPREV, LPSTR lpsz, int SHOW) {
    (void)lpsz;
#ifdef BASELINE_IMPORTS_COMDLG32
    // Never true on Win32, but the compiler cannot know that, so the import
    // stays without the dialog ever running.
    if (hPREV) {
        GetOpenFileNameA(nullptr);
    }
#else
    (void)hPREV;
#endif

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = BaselineWindow;
    wc.hInstance = hTHIS;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = bench::kBaselineClass;
    if (!RegisterClassExA(&wc)) {
        return 0;
    }

    HWND hwnd = CreateWindowExA(0, bench::kBaselineClass, "Baseline", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, facts::kMainWidth, facts::kMainHeight,
                                nullptr, nullptr, hTHIS, nullptr);
    if (!hwnd) {
        return 0;
    }
    ShowWindow(hwnd, SHOW);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
