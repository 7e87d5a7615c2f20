/*
 * Supplies three kinds of stress to the tests: random window messages, counts of open notices, and
 * files made huge without writing their bytes. PostStormMessage draws an entry from kStorm, and
 * that entry's Params value decides how wParam and lParam are filled before the post. WaitNotices
 * polls through Notices, which takes a fresh look at the visible dialogs at each call. The random
 * choices come from the caller's generator, so the order of calls matters for repeating a run from
 * the same seed.
 */
#include "robust.h"

#include <algorithm>

namespace robust {

using namespace harness;

namespace {

// How the parameters of a storm message are made. None carries a pointer, and
// mouse positions stay inside the client area: a pointer or a click on the
// caption would be the platform's default handling at work, not the program's.
enum class Params { Any, ClientPoint, Key, Char, TimerWithoutProcedure, None };

struct StormMessage {
    UINT message;
    Params params;
};

const StormMessage kStorm[] = {
    {WM_NULL, Params::Any},
    {WM_MOUSEMOVE, Params::ClientPoint},
    {WM_LBUTTONDOWN, Params::ClientPoint},
    {WM_LBUTTONUP, Params::ClientPoint},
    {WM_LBUTTONDBLCLK, Params::ClientPoint},
    {WM_RBUTTONDOWN, Params::ClientPoint},
    {WM_RBUTTONUP, Params::ClientPoint},
    {WM_MBUTTONDOWN, Params::ClientPoint},
    {WM_MOUSEWHEEL, Params::ClientPoint},
    {WM_KEYDOWN, Params::Key},
    {WM_KEYUP, Params::Key},
    {WM_CHAR, Params::Char},
    {WM_TIMER, Params::TimerWithoutProcedure},
    {WM_PAINT, Params::None},
    {WM_CANCELMODE, Params::None},
    {WM_SIZE, Params::Any},
    {WM_MOVE, Params::Any},
    {WM_ENTERIDLE, Params::Any},
    {WM_MENUSELECT, Params::Any},
    {WM_USER, Params::Any},
    {WM_USER + 0x1234, Params::Any},
    {WM_APP, Params::Any},
    {WM_APP + 0x3fff, Params::Any},
};

// Letters, digits and arrows: no Alt, F10 or menu key, which would open a menu.
WORD RandomKey(std::mt19937& rng) {
    const WORD keys[] = {'A', 'F', 'S', 'X', 'O', '0', '9', VK_LEFT, VK_DOWN, VK_SPACE, VK_RETURN};
    return keys[rng() % (sizeof keys / sizeof keys[0])];
}

}  // namespace

bool PostStormMessage(const Korvel& k, const RECT& client, std::mt19937& rng) {
    const StormMessage& m = kStorm[rng() % (sizeof kStorm / sizeof kStorm[0])];
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    switch (m.params) {
        case Params::Any:
            wParam = static_cast<WPARAM>(rng());
            lParam = static_cast<LPARAM>(rng());
            break;
        case Params::ClientPoint: {
            // The floor of 1 keeps the modulo from dividing by zero when the client area is empty;
            // a width of 640 gives x from 0 to 639.
            int x =
                static_cast<int>(rng() % static_cast<unsigned>(std::max<LONG>(client.right, 1)));
            int y =
                static_cast<int>(rng() % static_cast<unsigned>(std::max<LONG>(client.bottom, 1)));
            wParam = m.message == WM_MOUSEWHEEL ? MAKEWPARAM(0, 120) : 0;
            lParam = MAKELPARAM(x, y);
            // Unlike the other mouse messages here, the wheel message carries screen coordinates,
            // so the client point is converted and lParam packed again.
            if (m.message == WM_MOUSEWHEEL) {
                POINT p = {x, y};
                ClientToScreen(k.main, &p);
                lParam = MAKELPARAM(p.x, p.y);
            }
            break;
        }
        case Params::Key:
            wParam = RandomKey(rng);
            lParam = 1;
            break;
        case Params::Char:
            // 0x5f values from 0x20 up give 0x20 to 0x7e, the printable ASCII characters.
            wParam = 0x20 + rng() % 0x5f;
            lParam = 1;
            break;
        case Params::TimerWithoutProcedure:
            // lParam stays 0: a nonzero value would be taken as the address of a timer procedure
            // and called on dispatch.
            wParam = static_cast<WPARAM>(rng());
            break;
        case Params::None:
            break;
    }
    return Post(k.main, m.message, wParam, lParam);
}

std::vector<HWND> Notices(DWORD pid) {
    std::vector<HWND> out;
    for (HWND w : VisibleDialogs(pid)) {
        if (Text(w) == facts::kNoticeCaption) {
            out.push_back(w);
        }
    }
    return out;
}

// The wait also ends when the process dies, so `alive` is tested again afterwards to turn that
// case into false.
bool WaitNotices(const Korvel& k, size_t count) {
    bool alive = true;
    size_t open = 0;
    return WaitProgress(
               [&] {
                   alive = IsAlive(k);
                   open = Notices(k.pid()).size();
                   return !alive || open >= count;
               },
               [&] { return open; }) &&
           alive;
}

bool Extend(const std::string& path, long long size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD ignored = 0;
    // The result is ignored because sparseness only saves disk space; the size is set either way.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = size;
    LARGE_INTEGER now = {};
    // The size is read back, so success means the file has exactly the requested length.
    bool extended = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
                    GetFileSizeEx(h, &now) && now.QuadPart == size;
    CloseHandle(h);
    return extended;
}

}  // namespace robust
