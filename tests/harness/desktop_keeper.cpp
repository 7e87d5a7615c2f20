// korvel_desktop_keeper.exe: holds the Wine virtual desktop open while tests
// run. Wine closes a desktop a moment after the last program on it has gone,
// and a program that starts just then can meet the closing desktop and die of
// an X error (BadWindow in X_CreateWindow); between quick tests that happens.
// It shows nothing and runs until the prefix's Wine server stops it.

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A desktop window and a message queue: the thread is the desktop's now.
    GetDesktopWindow();
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(INFINITE);
    return 0;
}
