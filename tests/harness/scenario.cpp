/*
 * Drives the program through whole user steps and reports each as an assertion result that says
 * what went wrong. A step follows one pattern: note the dialogs that exist, post a command, wait
 * for the window it should bring, act on it, then make sure nothing unexpected is left. The list
 * of known dialogs has to be taken before the command, since a box counts as new only by its
 * absence from that list. Settle closes the gap between posting and looking, so that an empty list
 * of dialogs means that none is on its way. Failures go through a helper that checks first whether
 * the program is still alive, so a crash is reported with its exit code and not as a missing
 * window.
 */
#include "scenario.h"

#include <algorithm>
#include <set>

namespace harness {

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// The text needs 11 bytes, "0x", eight digits and the terminator, so 16 are enough; 5 gives
// "0x00000005".
std::string Hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// For a process already known to have ended: one still running would be reported with STILL_ACTIVE
// as its code.
AssertionResult Ended(const Korvel& k) {
    DWORD code = 0;
    GetExitCodeProcess(k.pi.hProcess, &code);
    return AssertionFailure() << "the program has ended, with code " << Hex(code);
}

// A step that did not come to pass: because the program has ended, which
// then says so with its exit code, or as `what` says.
AssertionResult StepFailed(const Korvel& k, const std::string& what) {
    if (!IsAlive(k)) {
        return Ended(k) << ", at: " << what;
    }
    return AssertionFailure() << what;
}

// Waits for the next box on show that is not in `known`, or for the program
// to end; `what` names the box for the message.
AssertionResult NextBox(const Korvel& k,
                        const std::vector<HWND>& known,
                        const char* what,
                        HWND& box) {
    box = WaitNewDialog(k.pid(), known);
    if (box) {
        return AssertionSuccess();
    }
    return StepFailed(k, std::string("no ") + what + " came");
}

// One body for narrow and wide names: the type of the name picks the EnterFileName overload.
// Succeeds only if the dialog closes and no new box follows; where a warning or a "FAILED." box is
// an acceptable result, TryChooseName is the one to use.
template <typename Name>
AssertionResult ChooseName(const Korvel& k, const Name& name) {
    std::vector<HWND> known = Windows(k.pid(), facts::kDialogClass);
    if (!Command(k, facts::kLoad)) {
        return StepFailed(k, "the Load command could not be posted");
    }
    HWND dialog = WaitFileDialog(k);
    if (!dialog) {
        return StepFailed(k, "no open-file dialog appeared");
    }
    if (!EnterFileName(dialog, name)) {
        return StepFailed(k, "the dialog's file name field was not found");
    }
    if (!WaitGone(dialog)) {
        return StepFailed(k, "the dialog stayed open");
    }
    // The file is opened after the dialog has gone; a test's own look at it
    // meanwhile would make that open fail.
    AssertionResult handled = NothingNew(k, known);
    if (!handled) {
        return AssertionFailure() << "after the dialog: " << handled.message();
    }
    return AssertionSuccess();
}

// Like ChooseName, but a refusal by the dialog or a "FAILED." box is recorded in `out` and
// dismissed, and the step still succeeds. The flags are only ever set to true here, so the caller
// passes an Outcome with both clear. Both can be set by one call.
template <typename Name>
AssertionResult TryChooseName(const Korvel& k, const Name& name, Outcome& out) {
    std::vector<HWND> known = Windows(k.pid(), facts::kDialogClass);
    if (!Command(k, facts::kLoad)) {
        return StepFailed(k, "the Load command could not be posted");
    }
    HWND dialog = WaitFileDialog(k);
    if (!dialog) {
        return StepFailed(k, "no open-file dialog");
    }
    // Otherwise the search for a new box further down could take the file dialog for one.
    known.push_back(dialog);
    if (!EnterFileName(dialog, name)) {
        return StepFailed(k, "no file name field");
    }
    // Until the dialog closes or shows a warning of its own.
    HWND warning = nullptr;
    // Ownership tells the dialog's own warning from other boxes of the program. A dialog that has
    // closed ends the wait with `warning` still null, which means the name was accepted.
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
        return StepFailed(k, "the dialog neither closed nor warned");
    }
    if (warning) {
        out.refused = true;
        known.push_back(warning);
        // The warning has to be gone before Cancel is pressed: the file dialog is disabled while
        // its warning is up, and a Cancel sent then can crash it.
        if (!Press(warning, IDOK) || !WaitGone(warning)) {
            return StepFailed(k, "the warning stayed");
        }
        if (!Press(dialog, IDCANCEL)) {
            return StepFailed(k, "Cancel could not be pressed");
        }
    }
    if (!WaitGone(dialog)) {
        return StepFailed(k, "the dialog stayed");
    }
    // "FAILED." comes straight after the dialog, in the same command: once
    // the program has taken a message posted now, the box exists if it comes.
    bool modalOpen = false;
    if (!Settle(k, &modalOpen)) {
        return StepFailed(k, "no answer after the dialog");
    }
    if (modalOpen) {
        HWND box = nullptr;
        // Looks through all dialogs, not just the visible ones, because the box may exist and not
        // be shown yet.
        for (HWND w : Windows(k.pid(), facts::kDialogClass)) {
            if (std::find(known.begin(), known.end(), w) == known.end()) {
                box = w;
            }
        }
        if (!box) {
            return StepFailed(k, "a dialog was open, and then none was there");
        }
        out.failed = true;
        if (Text(box) != facts::kFailed) {
            return AssertionFailure() << "a box \"" << Text(box) << "\" came";
        }
        // The box was found by its existence alone, so it is given time to appear before OK is
        // pressed.
        if (!WaitFor([&] { return IsWindowVisible(box) != FALSE; }, kWindowTimeoutMs) ||
            !Press(box, IDOK) || !WaitGone(box)) {
            return StepFailed(k, "the FAILED. box stayed");
        }
    }
    return Quiet(k);
}

}  // namespace

// Succeeds only when the program is alive, answers, and has no dialog at all, not even a hidden
// one. Settling comes before the listing, so that commands already posted have had their effect by
// then.
AssertionResult Quiet(const Korvel& k) {
    if (!IsAlive(k)) {
        return Ended(k);
    }
    bool modalOpen = false;
    if (!Settle(k, &modalOpen)) {
        return StepFailed(k, "the program does not take its messages");
    }
    std::vector<HWND> dialogs = Windows(k.pid(), facts::kDialogClass);
    if (modalOpen || !dialogs.empty()) {
        std::vector<HWND> shown = VisibleDialogs(k.pid());
        // Prefers a visible dialog for the message and falls back to a hidden one. With three
        // dialogs of which one is visible, the text reads "1 dialog(s) on show and 2 not yet
        // shown" and quotes the visible one.
        HWND first = shown.empty() ? (dialogs.empty() ? nullptr : dialogs.front()) : shown.front();
        return AssertionFailure() << shown.size() << " dialog(s) on show and "
                                  << dialogs.size() - shown.size() << " not yet shown, the first \""
                                  << (first ? Text(first) : std::string()) << "\"";
    }
    return AssertionSuccess();
}

// Weaker than Quiet: dialogs in `known` may stay open or close, and only a handle outside the list
// fails the step. That is why it doesn't ask Settle whether a modal dialog is open.
AssertionResult NothingNew(const Korvel& k, const std::vector<HWND>& known) {
    if (!IsAlive(k)) {
        return Ended(k);
    }
    if (!Settle(k)) {
        return StepFailed(k, "the program does not take its messages");
    }
    for (HWND w : Windows(k.pid(), facts::kDialogClass)) {
        if (std::find(known.begin(), known.end(), w) == known.end()) {
            return AssertionFailure() << "a box \"" << Text(w) << "\" came";
        }
    }
    return AssertionSuccess();
}

// Ends with Quiet, so it also fails if some other dialog was already open when it was called.
AssertionResult NoticeWorks(const Korvel& k) {
    std::vector<HWND> known = Windows(k.pid(), facts::kDialogClass);
    if (!Command(k, facts::kGpuSettings)) {
        return StepFailed(k, "the notice command could not be posted");
    }
    HWND box = nullptr;
    AssertionResult came = NextBox(k, known, "notice", box);
    if (!came) {
        return came;
    }
    MessageBoxView view = ReadMessageBox(box);
    if (view.caption != facts::kNoticeCaption || view.text != facts::kNoticeText) {
        return AssertionFailure() << "a box \"" << view.caption << "\": \"" << view.text
                                  << "\" came, not the notice";
    }
    if (!Press(box, IDOK) || !WaitGone(box)) {
        return StepFailed(k, "the notice stayed");
    }
    return Quiet(k);
}

AssertionResult ExitsWithZero(Korvel& k) {
    if (!IsAlive(k)) {
        return Ended(k) << ", before Exit";
    }
    if (!Command(k, facts::kExit)) {
        return StepFailed(k, "the Exit command could not be posted");
    }
    DWORD code = WaitExit(k);
    // WaitExit gives STILL_ACTIVE when no exit was seen; StepFailed then looks at the process once
    // more before the message is chosen.
    if (code == STILL_ACTIVE) {
        return StepFailed(k, "still running after Exit");
    }
    if (code != 0) {
        return AssertionFailure() << "Exit ended it with code " << Hex(code);
    }
    return AssertionSuccess();
}

// Checks the box that an earlier step provoked, so `known` must date from before that step.
AssertionResult FailedBox(const Korvel& k, const std::vector<HWND>& known) {
    HWND box = nullptr;
    AssertionResult came = NextBox(k, known, "FAILED. box", box);
    if (!came) {
        return came;
    }
    // Contents and the state of the main window are read while the box is up, since pressing OK
    // destroys the one and enables the other again. The verdicts come after the press, so a box
    // with the wrong text is still told to close.
    MessageBoxView view = ReadMessageBox(box);
    bool mainDisabled = !IsWindowEnabled(k.main);
    if (!Press(box, IDOK)) {
        return StepFailed(k, "the box could not be pressed");
    }
    if (view.caption != facts::kFailed || view.text != facts::kFailed || IsFileDialog(box)) {
        return AssertionFailure() << "a box \"" << view.caption << "\": \"" << view.text
                                  << "\" came";
    }
    if (view.buttons != std::vector<std::string>{facts::kOk} || view.hasIcon) {
        return AssertionFailure() << "the FAILED. box has " << view.buttons.size()
                                  << " button(s) and " << (view.hasIcon ? "an" : "no") << " icon";
    }
    if (view.owner != k.main || !mainDisabled) {
        return StepFailed(k, "the FAILED. box is not modal to the main window");
    }
    if (!WaitGone(box)) {
        return StepFailed(k, "the FAILED. box stayed");
    }
    // A modal box enables its owner before it is destroyed, so once the box is gone no further
    // wait is needed.
    if (!IsWindowEnabled(k.main)) {
        return StepFailed(k, "the main window stayed disabled after the FAILED. box");
    }
    return AssertionSuccess();
}

AssertionResult Choose(const Korvel& k, const std::string& name) {
    return ChooseName(k, name);
}

AssertionResult Choose(const Korvel& k, const std::wstring& name) {
    return ChooseName(k, name);
}

AssertionResult TryChoose(const Korvel& k, const std::string& name, Outcome& out) {
    return TryChooseName(k, name, out);
}

AssertionResult TryChoose(const Korvel& k, const std::wstring& name, Outcome& out) {
    return TryChooseName(k, name, out);
}

// Succeeds only if every open, the delete and the rename are refused with a sharing violation. Any
// other error fails too: a missing file, for one, gives error 2 and proves nothing about sharing.
AssertionResult SharedWithNobody(const std::string& path) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Open {
        const char* what;
        DWORD access;
    };
    const Open opens[] = {{"read", GENERIC_READ}, {"write", GENERIC_WRITE}, {"delete", DELETE}};
    for (const Open& open : opens) {
        // Sharing everything on this side leaves the other holder's share mode as the only ground
        // for a sharing violation.
        HANDLE h =
            CreateFileA(path.c_str(), open.access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD error = GetLastError();
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return AssertionFailure() << "another program opened it to " << open.what;
        }
        if (error != ERROR_SHARING_VIOLATION) {
            return AssertionFailure() << "an open to " << open.what << " failed with error "
                                      << error << ", not as a sharing violation";
        }
    }
    if (DeleteFileA(path.c_str())) {
        return AssertionFailure() << "another program deleted it";
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return AssertionFailure() << "deleting it failed with error " << GetLastError()
                                  << ", not as a sharing violation";
    }
    std::string moved = path + ".moved";
    if (MoveFileA(path.c_str(), moved.c_str())) {
        // Puts the file back under its own name, so that later steps still find it.
        MoveFileA(moved.c_str(), path.c_str());
        return AssertionFailure() << "another program renamed it";
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return AssertionFailure() << "renaming it failed with error " << GetLastError()
                                  << ", not as a sharing violation";
    }
    return AssertionSuccess();
}

bool IsFileDialog(HWND dialog) {
    // Its file name field; message boxes have no such control.
    return GetDlgItem(dialog, kFileNameCombo) != nullptr ||
           GetDlgItem(dialog, kOldFileNameEdit) != nullptr;
}

// Returns how many dialogs were pressed, 0 if there were none, or -1 if the program ended, a press
// failed or the dialogs did not all go in time.
int DismissAll(const Korvel& k) {
    std::set<HWND> pressed;
    bool pressFailed = false;
    bool ended = false;
    bool settled = WaitProgress(
        [&] {
            if (!IsAlive(k)) {
                // Returning true stops the wait at once; `ended` then turns the result into -1.
                ended = true;
                return true;
            }
            // Dialogs made and not yet shown are waited for, not pressed.
            std::vector<HWND> dialogs = Windows(k.pid(), facts::kDialogClass);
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
            // `dialogs` was listed before the presses, so a pass that pressed something is never
            // the last: a later one must find the list empty. A Settle without an answer also
            // leads to another pass.
            return dialogs.empty() && Settle(k, &modalOpen) && !modalOpen;
        },
        [&] { return pressed.size(); });
    return settled && !pressFailed && !ended ? static_cast<int>(pressed.size()) : -1;
}

}  // namespace harness
