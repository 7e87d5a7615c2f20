#include "robust.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace robust {

using namespace harness;

namespace {

template <typename Name>
::testing::AssertionResult ChooseName(const Korvel& k, const Name& name) {
    if (!Command(k, 2)) {
        return ::testing::AssertionFailure() << "the Load command could not be posted";
    }
    HWND dialog = WaitFileDialog(k);
    if (!dialog) {
        return ::testing::AssertionFailure() << "no open-file dialog appeared";
    }
    if (!EnterFileName(dialog, name)) {
        return ::testing::AssertionFailure() << "the dialog's file name field was not found";
    }
    if (!WaitGone(dialog)) {
        return ::testing::AssertionFailure() << "the dialog stayed open";
    }
    // The file is opened after the dialog has gone; a test's own look at it
    // meanwhile would make that open fail.
    if (!Sync(k)) {
        return ::testing::AssertionFailure() << "no answer after the dialog";
    }
    return ::testing::AssertionSuccess();
}

template <typename Name>
::testing::AssertionResult TryChooseName(const Korvel& k, const Name& name, Outcome& out) {
    std::vector<HWND> known = Windows(k.pid(), "#32770");
    if (!Command(k, 2)) {
        return ::testing::AssertionFailure() << "the Load command could not be posted";
    }
    HWND dialog = WaitFileDialog(k);
    if (!dialog) {
        return ::testing::AssertionFailure() << "no open-file dialog";
    }
    known.push_back(dialog);
    if (!EnterFileName(dialog, name)) {
        return ::testing::AssertionFailure() << "no file name field";
    }
    // Until the dialog closes or shows a warning of its own.
    HWND warning = nullptr;
    bool ended = WaitFor(
        [&] {
            for (HWND w : VisibleDialogs(k.pid())) {
                if (w != dialog && GetWindow(w, GW_OWNER) == dialog) {
                    warning = w;
                }
            }
            return !IsWindow(dialog) || warning;
        },
        kWindowTimeoutMs);
    if (!ended) {
        return ::testing::AssertionFailure() << "the dialog neither closed nor warned";
    }
    if (warning) {
        out.refused = true;
        known.push_back(warning);
        if (!Press(warning, IDOK) || !WaitGone(warning)) {
            return ::testing::AssertionFailure() << "the warning stayed";
        }
        if (!Press(dialog, IDCANCEL)) {
            return ::testing::AssertionFailure() << "Cancel could not be pressed";
        }
    }
    if (!WaitGone(dialog)) {
        return ::testing::AssertionFailure() << "the dialog stayed";
    }
    // "FAILED." comes straight after the dialog, in the same command: once
    // the program has taken a message posted now, the box exists if it comes.
    bool modalOpen = false;
    if (!Settle(k, modalOpen)) {
        return ::testing::AssertionFailure() << "no answer after the dialog";
    }
    if (modalOpen) {
        HWND box = nullptr;
        for (HWND w : Windows(k.pid(), "#32770")) {
            if (std::find(known.begin(), known.end(), w) == known.end()) {
                box = w;
            }
        }
        if (!box) {
            return ::testing::AssertionFailure() << "a dialog was open, and then none was there";
        }
        out.failed = true;
        if (Text(box) != "FAILED.") {
            return ::testing::AssertionFailure() << "a box \"" << Text(box) << "\" came";
        }
        if (!WaitFor([&] { return IsWindowVisible(box) != FALSE; }, kWindowTimeoutMs) ||
            !Press(box, IDOK) || !WaitGone(box)) {
            return ::testing::AssertionFailure() << "the FAILED. box stayed";
        }
    }
    return Quiet(k);
}

uint64_t Join(DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

void Walk(const std::string& dir, const std::string& relative, Snapshot& out) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        Entry entry = {
            Join(data.nFileSizeHigh, data.nFileSizeLow),
            Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime), folder};
        out[relative + name] = entry;
        if (folder) {
            Walk(dir + "\\" + name, relative + name + "\\", out);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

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
            int x =
                static_cast<int>(rng() % static_cast<unsigned>(std::max<LONG>(client.right, 1)));
            int y =
                static_cast<int>(rng() % static_cast<unsigned>(std::max<LONG>(client.bottom, 1)));
            wParam = m.message == WM_MOUSEWHEEL ? MAKEWPARAM(0, 120) : 0;
            lParam = MAKELPARAM(x, y);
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
            wParam = 0x20 + rng() % 0x5f;
            lParam = 1;
            break;
        case Params::TimerWithoutProcedure:
            wParam = static_cast<WPARAM>(rng());
            break;
        case Params::None:
            break;
    }
    return Post(k.main, m.message, wParam, lParam);
}

::testing::AssertionResult ExitsWithZero(Korvel& k) {
    if (!IsAlive(k)) {
        DWORD code = 0;
        GetExitCodeProcess(k.pi.hProcess, &code);
        return ::testing::AssertionFailure()
               << "the program had already ended, with code " << code << ", before Exit";
    }
    if (!Command(k, 0)) {
        return ::testing::AssertionFailure() << "the Exit command could not be posted";
    }
    DWORD code = WaitExit(k);
    if (code == STILL_ACTIVE) {
        return ::testing::AssertionFailure() << "still running after Exit";
    }
    if (code != 0) {
        return ::testing::AssertionFailure() << "Exit ended it with code " << code;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Quiet(const Korvel& k) {
    if (!IsAlive(k)) {
        return ::testing::AssertionFailure() << "the program has ended";
    }
    if (!Sync(k)) {
        return ::testing::AssertionFailure() << "the program does not answer commands";
    }
    std::vector<HWND> open = VisibleDialogs(k.pid());
    if (!open.empty()) {
        return ::testing::AssertionFailure()
               << open.size() << " dialog(s) on show, the first \"" << Text(open.front()) << "\"";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Choose(const Korvel& k, const std::string& name) {
    return ChooseName(k, name);
}

::testing::AssertionResult Choose(const Korvel& k, const std::wstring& name) {
    return ChooseName(k, name);
}

::testing::AssertionResult TryChoose(const Korvel& k, const std::string& name, Outcome& out) {
    return TryChooseName(k, name, out);
}

::testing::AssertionResult TryChoose(const Korvel& k, const std::wstring& name, Outcome& out) {
    return TryChooseName(k, name, out);
}

std::vector<HWND> Notices(DWORD pid) {
    std::vector<HWND> out;
    for (HWND w : VisibleDialogs(pid)) {
        if (Text(w) == "Notice:") {
            out.push_back(w);
        }
    }
    return out;
}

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

bool IsFileDialog(HWND dialog) {
    // Its file name field; message boxes have no such control.
    return GetDlgItem(dialog, kFileNameCombo) != nullptr ||
           GetDlgItem(dialog, kOldFileNameEdit) != nullptr;
}

int DismissAll(const Korvel& k) {
    std::set<HWND> pressed;
    bool pressFailed = false;
    bool settled = WaitProgress(
        [&] {
            if (!IsAlive(k)) {
                return true;
            }
            // Dialogs made and not yet shown are waited for, not pressed.
            std::vector<HWND> dialogs = Windows(k.pid(), "#32770");
            for (HWND w : dialogs) {
                // Each is pressed once, and only once it is enabled, as a
                // user's click needs: the open-file dialog handled a Cancel
                // that came while its own warning was up by calling through
                // a null pointer once the warning closed. A notice below
                // others is enabled; it closes when they have.
                if (IsWindowVisible(w) && IsWindowEnabled(w) && pressed.insert(w).second) {
                    pressFailed =
                        pressFailed ||
                        !Press(w, IsFileDialog(w) || !GetDlgItem(w, IDOK) ? IDCANCEL : IDOK);
                }
            }
            // None left: then nothing may be still to come, such as a command
            // not yet handled or "FAILED." after a cancelled dialog.
            bool modalOpen = true;
            return dialogs.empty() && Settle(k, modalOpen) && !modalOpen;
        },
        [&] { return pressed.size(); });
    return settled && !pressFailed ? static_cast<int>(pressed.size()) : -1;
}

Snapshot Take(const std::string& dir) {
    Snapshot out;
    Walk(dir, "", out);
    return out;
}

std::string Differences(const Snapshot& before, const Snapshot& after) {
    std::ostringstream out;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end()) {
            out << "added " << name << "\n";
        } else if (!(it->second == entry)) {
            out << "changed " << name << "\n";
        }
    }
    for (const auto& [name, entry] : before) {
        if (after.find(name) == after.end()) {
            out << "removed " << name << "\n";
        }
    }
    return out.str();
}

void Extend(const std::string& path, long long size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD ignored = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = size;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace robust
