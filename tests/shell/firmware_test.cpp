// Choosing a firmware image in the open-file dialog, and what is held open.

#include <gtest/gtest.h>

#include <cstdio>

#include "faults.h"
#include "harness.h"
#include "scenario.h"
#include "snapshot.h"

using namespace harness;
using namespace facts;

namespace {

// Drives a running korvel through its Load command and checks from outside which image file it
// then keeps open. The fixture starts the program before a test and ends it afterwards; OpenDialog
// posts Load, Confirm also enters a path and waits for the dialog to go, and Choose further waits
// until the program is quiet. Tests then probe the image with TryOpen, where a sharing violation
// means held and Free means let go, or ask a probe inside the program about its handles.
// Parameterized fixtures built on this one vary how an image is let go and how long its path is. A
// look at an image is sound only after the program has settled, since the probe's own open could
// collide with the program's.
class Firmware : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Start(k, work.path)); }

    // Every test ends the program by Exit, here or by Exit() itself: a program
    // that has ended on its own before fails, whatever code it ended with.
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed fatally, so a program that did not
        // start has no process handle here and must not be waited for.
        if (k.pi.hProcess && !exited) {
            EXPECT_TRUE(ExitsWithZero(k));
        }
    }

    void Exit() {
        // Set before the check, so that a failed exit is reported once here and not a second time
        // by TearDown.
        exited = true;
        EXPECT_TRUE(ExitsWithZero(k));
    }

    std::string MakeImage(const std::string& name) {
        std::string path = images.File(name);
        WriteFile(path, "firmware");
        return path;
    }

    // Returns null on failure instead of asserting, because GoogleTest's ASSERT macros need a
    // function that returns void. Callers therefore assert on the handle themselves before using
    // it.
    HWND OpenDialog() {
        if (!Command(k, kLoad)) {
            ADD_FAILURE() << "the Load command was not posted";
            return nullptr;
        }
        HWND dialog = WaitFileDialog(k);
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_FALSE(IsWindowEnabled(k.main)) << "the dialog is modal to the main window";
        }
        return dialog;
    }

    // Confirms `path` and waits until the dialog has gone.
    void Confirm(const std::string& path) {
        // Nothing after the dialog is checked here, so this also serves choices that end in the
        // Failed box, where Choose, which waits for quiet, does not fit.
        HWND dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(EnterFileName(dialog, path));
        ASSERT_TRUE(WaitGone(dialog));
    }

    // Confirms `path` and waits until the program has handled the choice:
    // the file is opened after the dialog has gone, and a look at it from
    // here meanwhile would make that exclusive open fail.
    void Choose(const std::string& path) {
        // An ASSERT that fails inside Confirm returns only from Confirm. This wrapper passes the
        // stop on, so that Quiet is not awaited after a dialog that went wrong.
        ASSERT_NO_FATAL_FAILURE(Confirm(path));
        ASSERT_TRUE(Quiet(k));
    }

    // The program's working folder is kept apart from the images, so a snapshot of the images
    // folder shows only what happens beside an image. Members are destroyed in reverse order, so k
    // goes before both folders.
    TempDir work;
    TempDir images;
    Korvel k;
    bool exited = false;
};

TEST_F(Firmware, ConfirmedFileIsHeldOpenSharedWithNobodyAndNothingIsShown) {
    std::string image = MakeImage("image.bin");
    Choose(image);
    EXPECT_TRUE(SharedWithNobody(image));
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty());
    EXPECT_TRUE(IsWindowVisible(k.main));

    // Exit comes before the last look: only a program that has ended can show that its end, and
    // not a later choice, released the image.
    Exit();
    EXPECT_EQ(TryOpen(image), Access::Free) << "the process end releases the image";
}

// Pads to eight digits, so 0x116 becomes "0x00000116". That is ten characters and a zero byte,
// which fits the 16-byte buffer for any DWORD.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

// What reading asks for, as a handle opened with GENERIC_READ holds it: read
// data, attributes and extended attributes, read control, synchronize.
constexpr DWORD kReadAccess = 0x00120089;

// The program's handles to `path`, read from inside it: one, that reads and
// does nothing else; or none.
::testing::AssertionResult HeldForReadingOnly(const Korvel& k, const std::string& path) {
    probe::HeldReply held = {};
    // Both conditions count: a reply that did not identify the file says nothing about handles to
    // it, and its count must not be read as a result.
    if (!Held(k, path, held) || !held.identified) {
        return ::testing::AssertionFailure() << "the probe could not look at " << path;
    }
    // Exactly one handle is required, so a leaked second handle fails as well as none. It also
    // makes entry 0 of the access list the only one to judge.
    if (held.handles != 1) {
        return ::testing::AssertionFailure()
               << "the program holds " << held.handles << " handle(s) to the image, not one";
    }
    if (!held.accessRead) {
        return ::testing::AssertionFailure() << "the handle did not say what it was granted";
    }
    // The comparison is exact, so too little access fails too, and then the last number printed is
    // zero. A handle opened for reading and writing would hold 0x0012019f, and the mask leaves
    // 0x00000116 as the excess.
    if (held.access[0] != kReadAccess) {
        return ::testing::AssertionFailure()
               << "the held image's handle was granted " << Hex(held.access[0]) << ", not "
               << Hex(kReadAccess) << " (reading only): access beyond reading "
               << Hex(held.access[0] & ~kReadAccess);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldsNoHandle(const Korvel& k, const std::string& path) {
    probe::HeldReply held = {};
    // An unidentified file is a failure here, not "no handle"; otherwise a probe that could not
    // look would pass this check.
    if (!Held(k, path, held) || !held.identified) {
        return ::testing::AssertionFailure() << "the probe could not look at " << path;
    }
    if (held.handles != 0) {
        return ::testing::AssertionFailure()
               << "the program still holds " << held.handles << " handle(s) to " << path;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Firmware, HeldImageIsOpenForReadingAndNothingElse) {
    std::string first = MakeImage("first.bin");
    std::string second = MakeImage("second.bin");
    Choose(first);
    EXPECT_TRUE(HeldForReadingOnly(k, first));
    // The second choice repeats the rights check on a handle that replaces an earlier one, and
    // gives the first image an occasion to be released.
    Choose(second);
    EXPECT_TRUE(HeldForReadingOnly(k, second));
    EXPECT_TRUE(HoldsNoHandle(k, first)) << "the next choice lets the first image go";
}

// The bytes, size, times and attributes of a file, as a user would miss them.
struct FileState {
    // False means that the file was not found, and the other fields then keep their empty
    // defaults. The last access time is left out, because reading a file may change it.
    bool present = false;
    std::string bytes;
    DWORD attributes = 0;
    FILETIME written = {};
    FILETIME created = {};
};

// Call this only while the program does not hold the file. Attributes can be had from a file held
// with no sharing, but the open below fails then, and the state would show a present file with no
// bytes.
FileState StateOf(const std::string& path) {
    FileState state;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return state;
    }
    state.present = true;
    state.attributes = data.dwFileAttributes;
    state.written = data.ftLastWriteTime;
    state.created = data.ftCreationTime;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    char buffer[256];
    DWORD n = 0;
    // Reads 256 bytes at a time until a read fails or yields nothing. The 32-byte image below
    // takes one read of 32 bytes and one of 0, which ends the loop. A failed open skips the loop
    // altogether.
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        state.bytes.append(buffer, n);
    }
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    return state;
}

::testing::AssertionResult Unchanged(const FileState& before, const std::string& path) {
    // Compares in order of weight, contents first, then attributes, then times, and reports only
    // the first difference found.
    FileState after = StateOf(path);
    if (!after.present) {
        return ::testing::AssertionFailure() << "the image is gone";
    }
    if (after.bytes != before.bytes) {
        return ::testing::AssertionFailure()
               << "the image holds " << after.bytes.size() << " byte(s) \"" << after.bytes
               << "\", not \"" << before.bytes << "\"";
    }
    if (after.attributes != before.attributes) {
        return ::testing::AssertionFailure()
               << "the image's attributes are " << Hex(after.attributes) << ", not "
               << Hex(before.attributes);
    }
    if (CompareFileTime(&after.written, &before.written) != 0 ||
        CompareFileTime(&after.created, &before.created) != 0) {
        return ::testing::AssertionFailure() << "the image's times changed";
    }
    return ::testing::AssertionSuccess();
}

// How the held image is let go.
enum class LetGo { NextChoice, Exit, CloseBox };

// The name is both the test's suffix, through ByName, and what PrintTo shows in a failure message.
struct LetGoCase {
    const char* name;
    LetGo how;
};

// GoogleTest finds this overload by the argument's type; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const LetGoCase& c, std::ostream* os) {
    *os << c.name;
}

class LetGoImage : public Firmware, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(LetGoImage, IsStillThereUnchanged) {
    std::string image = images.File("image.bin");
    WriteFile(image, "firmware image, 32 bytes long.\r\n");
    // The attributes are set before the state is taken, so that the comparison starts from a known
    // value and the test's own change is not counted.
    ASSERT_TRUE(SetFileAttributesA(image.c_str(), FILE_ATTRIBUTE_ARCHIVE));
    FileState before = StateOf(image);
    ASSERT_TRUE(before.present);
    Snapshot folder = Take(images.path);
    Choose(image);
    // Makes sure that the image really was held. Without this, the Free expected below would also
    // come from a program that had never opened it.
    ASSERT_EQ(TryOpen(image), Access::SharingViolation);

    switch (GetParam().how) {
        case LetGo::NextChoice: {
            std::string next = MakeImage("next.bin");
            // The test itself has just added next.bin, so the folder is recorded again; the first
            // snapshot would report that file as a difference.
            folder = Take(images.path);
            Choose(next);
            break;
        }
        case LetGo::Exit:
            Exit();
            break;
        case LetGo::CloseBox:
            // The close message ends the program without Exit(), so TearDown must be told, and
            // before the ASSERT below, which may leave the test early.
            exited = true;
            ASSERT_TRUE(Post(k.main, WM_CLOSE, 0, 0));
            EXPECT_EQ(WaitExit(k), 0u);
            break;
    }
    // This look comes before Unchanged, which has to open the image to read its bytes and can do
    // so only once it is let go.
    EXPECT_EQ(TryOpen(image), Access::Free) << "let go";
    EXPECT_TRUE(Unchanged(before, image));
    EXPECT_EQ(Differences(folder, Take(images.path)), "") << "written into the image's folder";
}

INSTANTIATE_TEST_SUITE_P(Firmware,
                         LetGoImage,
                         ::testing::Values(LetGoCase{"ByTheNextChoice", LetGo::NextChoice},
                                           LetGoCase{"ByExit", LetGo::Exit},
                                           LetGoCase{"ByClosingTheWindow", LetGo::CloseBox}),
                         ByName());

// The record that the dialog is given, field by field, as each Load hands it
// over: the short form, owned by the main window, an empty 200-byte path
// buffer, "path must exist" and "file must exist" and nothing else.
TEST(FirmwareDialog, RecordIsTheShortFormWithItsOwnerBufferAndFlags) {
    // The record without its three trailing fields: 76 bytes at 32 bits,
    // 136 at 64, where its pointers are eight bytes wide.
    constexpr DWORD kShortForm = sizeof(void*) == 8 ? 136 : 76;
    // The sum of OFN_PATHMUSTEXIST, 0x0800, and OFN_FILEMUSTEXIST, 0x1000.
    constexpr DWORD kPathMustExistAndFileMustExist = 0x1800;
    TempDir work;
    TempDir images;
    std::string image = images.File("image.bin");
    WriteFile(image, "firmware");
    Korvel k;
    FaultPlan plan;
    // The fixture is not used here because the program has to start with a watch on
    // GetOpenFileNameA already in place.
    ASSERT_TRUE(StartWithFaults(k, work.path, {Watch("GetOpenFileNameA")}, plan));
    ASSERT_TRUE(WaitStarted(k));
    // A reference and not a copy, so each round below reads what the latest call recorded.
    const faults::Fault& seen = plan.shared->faults[0];

    // The second round shows that the record is built afresh: whatever the first call left behind
    // would appear as a changed field or a file name already filled in.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "the first Load, cancelled" : "the second Load, confirmed");
        ASSERT_TRUE(Command(k, kLoad));
        HWND dialog = WaitFileDialog(k);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(seen.placed) << "the dialog was not watched";
        // The count ties the record to this round's Load. In round 2 a count still at 1 would mean
        // looking at the first dialog's record again.
        ASSERT_EQ(seen.calls, round);
        ASSERT_TRUE(seen.dialog.seen);
        const OPENFILENAMEA& r = seen.dialog.record;
        EXPECT_EQ(r.lStructSize, kShortForm) << "the size of the record's short form";
        EXPECT_EQ(r.hwndOwner, k.main) << "owned by the main window";
        EXPECT_EQ(r.hInstance, nullptr);
        EXPECT_EQ(r.lpstrFilter, nullptr) << "no filter";
        EXPECT_EQ(r.lpstrCustomFilter, nullptr);
        EXPECT_EQ(r.nMaxCustFilter, 0u);
        EXPECT_EQ(r.nFilterIndex, 1u);
        EXPECT_NE(r.lpstrFile, nullptr) << "a path buffer";
        // The pointer above is an address in the program's process and cannot be followed from
        // here, so whether the buffer was empty is recorded on the watched side.
        EXPECT_TRUE(seen.dialog.fileEmpty) << "the dialog opens with an empty file name";
        EXPECT_EQ(r.nMaxFile, 200u) << "the path buffer's size";
        EXPECT_EQ(r.lpstrFileTitle, nullptr);
        EXPECT_EQ(r.nMaxFileTitle, 0u);
        EXPECT_EQ(r.lpstrInitialDir, nullptr) << "the platform chooses the folder";
        EXPECT_EQ(r.lpstrTitle, nullptr) << "the platform's own title";
        EXPECT_EQ(r.Flags, kPathMustExistAndFileMustExist)
            << "flags " << Hex(r.Flags) << ": exactly path must exist and file must exist";
        EXPECT_EQ(r.nFileOffset, 0);
        EXPECT_EQ(r.nFileExtension, 0);
        EXPECT_EQ(r.lpstrDefExt, nullptr) << "no default extension";
        EXPECT_EQ(r.lCustData, 0);
        EXPECT_EQ(r.lpfnHook, nullptr);
        EXPECT_EQ(r.lpTemplateName, nullptr);
        if (round == 1) {
            ASSERT_TRUE(Press(dialog, IDCANCEL));
            ASSERT_TRUE(WaitGone(dialog));
            ASSERT_TRUE(FailedBox(k));
        } else {
            ASSERT_TRUE(EnterFileName(dialog, image));
            ASSERT_TRUE(WaitGone(dialog));
            ASSERT_TRUE(Quiet(k));
            EXPECT_EQ(TryOpen(image), Access::SharingViolation);
        }
    }
    // This test has no fixture and so no TearDown, and must end the program itself.
    EXPECT_TRUE(ExitsWithZero(k));
}

TEST_F(Firmware, CancelShowsFailedOwnedByTheMainWindow) {
    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    ASSERT_TRUE(Quiet(k));
}

TEST_F(Firmware, DialogLibraryIsLoadedOnFirstUseOnly) {
    probe::InspectReply report = {};
    // This has to precede the first Load, which is what brings the library in.
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_FALSE(report.dialogLibraryLoaded) << "start-up does not pay for the dialog";

    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_TRUE(report.dialogLibraryLoaded);
}

TEST_F(Firmware, NameOfMissingFileKeepsTheDialogOpenWithAWarning) {
    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(EnterFileName(dialog, images.File("missing.bin")));

    // The open dialog is passed as already known, so the wait can end only with another window,
    // the warning.
    HWND warning = WaitNewDialog(k.pid(), {dialog});
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(GetWindow(warning, GW_OWNER), dialog) << "the dialog's own warning";
    EXPECT_TRUE(IsWindow(dialog));
    // The warning is dismissed first, since the dialog that owns it takes no input until then.
    ASSERT_TRUE(Press(warning, IDOK));
    ASSERT_TRUE(WaitGone(warning));
    EXPECT_TRUE(IsWindowVisible(dialog)) << "still in the dialog";

    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
}

// The length counts the bytes of the whole path without its terminating zero, so 199 needs all 200
// bytes of the buffer and 200 needs one too many.
struct LengthCase {
    size_t length;
    bool opened;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

// Gives suffixes such as "Bytes199". GoogleTest wants them unique within a suite and made of
// letters, digits and underscores.
std::string LengthName(const ::testing::TestParamInfo<LengthCase>& info) {
    return "Bytes" + std::to_string(info.param.length);
}

class PathLength : public Firmware, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PathLength, FitsTheBufferOnlyWithRoomForItsZero) {
    // A name that makes the whole path exactly the length under test.
    std::string prefix = images.path + "\\";
    size_t length = GetParam().length;
    // Keeps the unsigned subtraction below from wrapping round and leaves more than four
    // characters for the name before ".bin".
    ASSERT_LT(prefix.size() + 8, length);
    // With a prefix of 41 bytes and a length of 199 this makes 154 letters; 41 + 154 + 4 for
    // ".bin" gives 199.
    std::string name(length - prefix.size() - 4, 'f');
    std::string image = MakeImage(name + ".bin");
    ASSERT_EQ(image.size(), length);
    // Held before, to see what the choice does to it.
    std::string held = MakeImage("held.bin");
    Choose(held);
    ASSERT_EQ(TryOpen(held), Access::SharingViolation);

    if (GetParam().opened) {
        Choose(image);
        EXPECT_EQ(TryOpen(image), Access::SharingViolation);
        EXPECT_EQ(TryOpen(held), Access::Free) << "the earlier image is let go";
    } else {
        // Confirm and not Choose, because the Failed box is expected next and the program is not
        // quiet while it is up.
        Confirm(image);
        ASSERT_TRUE(FailedBox(k));
        EXPECT_EQ(TryOpen(image), Access::Free);
        EXPECT_EQ(TryOpen(held), Access::SharingViolation) << "the failed dialog keeps it";
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware,
                         PathLength,
                         ::testing::Values(LengthCase{kPathBuffer - 1, true},
                                           LengthCase{kPathBuffer, false},
                                           LengthCase{230, false}),
                         LengthName);

// The same lengths in bytes of code page 932, with paths mostly of two-byte
// characters: fewer than 200 characters even at 230 bytes, which the dialog
// may let through, filling the whole buffer without a zero byte.
constexpr UINT kJapanese = 932;

// With no output buffer the conversion only returns the size it needs. The explicit character
// count leaves the terminating zero out, so one katakana and one ASCII letter give 3.
size_t Bytes(UINT codePage, const std::wstring& text) {
    return static_cast<size_t>(WideCharToMultiByte(
        codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr));
}

class DoubleBytePathLength : public Firmware, public ::testing::WithParamInterface<LengthCase> {
  protected:
    void SetUp() override {
        // A failed base SetUp returns only to here, and the probe below needs a started program.
        ASSERT_NO_FATAL_FAILURE(Firmware::SetUp());
        // Under Wine a program's code page is its Unix locale's, which the
        // programs it starts inherit: CTest runs these with LC_ALL=ja_JP.UTF-8.
        probe::InspectReply report = {};
        ASSERT_TRUE(Inspect(k, report));
        ASSERT_EQ(report.ansiCodePage, kJapanese)
            << "korvel.exe runs in another code page than 932: these tests run in a Japanese "
               "locale (LC_ALL=ja_JP.UTF-8, which the test command generates under Wine)";
    }

    // A path of exactly `length` bytes in code page 932 below the images
    // folder: a folder of two-byte characters, then a name of them ending in
    // ASCII wherever byte 200 falls, so that no character straddles it.
    std::wstring MakeDoubleByteImage(size_t length) {
        const std::wstring kKatakanaA = L"\u30a2";  // two bytes in code page 932
        // Widens the folder's path byte by byte, which gives the right characters only as long as
        // that path is ASCII.
        std::wstring path(images.path.begin(), images.path.end());
        path += L"\\";
        std::wstring folder;
        // Sixty characters take 120 bytes, which keeps the character count well below the byte
        // count whatever the file name adds.
        for (int i = 0; i < 60; ++i) {
            folder += kKatakanaA;
        }
        path += folder;
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        path += L"\\";
        const size_t kExtension = 4;  // ".bin"
        size_t before = Bytes(kJapanese, path);
        EXPECT_LT(before + kExtension + 8, length);
        // Also keeps the subtraction of ascii from rest below from wrapping: at length 230 their
        // difference is 199 minus this value.
        EXPECT_LT(before, kPathBuffer);
        // For length 230 with 162 bytes before the name, rest is 64 and ascii starts at 230 - 200
        // - 4 + 1 = 27. The 37 bytes left are odd, so ascii becomes 28 and 18 katakana fill the
        // other 36. The ASCII part then begins after 198 bytes, and byte 200 is a whole character.
        size_t rest = length - before - kExtension;
        size_t ascii =
            length > kPathBuffer + kExtension ? length - kPathBuffer - kExtension + 1 : 0;
        // Two-byte characters can fill only an even number of bytes, so an odd remainder costs one
        // more ASCII letter.
        ascii += (rest - ascii) % 2;
        std::wstring name;
        for (size_t i = 0; i < (rest - ascii) / 2; ++i) {
            name += kKatakanaA;
        }
        path += name + std::wstring(ascii, L'a') + L".bin";
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "making the image";
        // The leading :: in the call below selects the Windows function over the harness's helper
        // of the same name. The handle must be closed before returning, or the program's open with
        // no sharing would fail.
        DWORD written = 0;
        ::WriteFile(h, "firmware", 8, &written, nullptr);
        CloseHandle(h);
        return path;
    }
};

TEST_P(DoubleBytePathLength, FitsTheBufferOnlyWithRoomForItsZero) {
    size_t length = GetParam().length;
    std::wstring image = MakeDoubleByteImage(length);
    ASSERT_EQ(Bytes(kJapanese, image), length);
    // A limit counted in characters would let this path through, so a refusal at 200 or 230 bytes
    // can only come from counting bytes.
    ASSERT_LT(image.size(), kPathBuffer) << "fewer characters than the buffer's bytes";
    std::string held = MakeImage("held.bin");
    Choose(held);
    ASSERT_EQ(TryOpen(held), Access::SharingViolation);

    // The steps of Confirm are written out because it takes a narrow string, while this path is
    // entered as wide text.
    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(EnterFileName(dialog, image));
    ASSERT_TRUE(WaitGone(dialog));
    if (GetParam().opened) {
        ASSERT_TRUE(Quiet(k));
        EXPECT_EQ(TryOpen(image), Access::SharingViolation) << "held under its own name";
        EXPECT_EQ(TryOpen(held), Access::Free) << "the earlier image is let go";
    } else {
        ASSERT_TRUE(FailedBox(k)) << "a path with no room for its zero";
        ASSERT_TRUE(Quiet(k));
        EXPECT_EQ(TryOpen(image), Access::Free) << "nothing new is held";
        EXPECT_EQ(TryOpen(held), Access::SharingViolation) << "the failed dialog keeps it";
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware,
                         DoubleBytePathLength,
                         ::testing::Values(LengthCase{kPathBuffer - 1, true},
                                           LengthCase{kPathBuffer, false},
                                           LengthCase{230, false}),
                         LengthName);

TEST_F(Firmware, ChoosingTheSameFileAgainHoldsItAndANewChoiceReleasesIt) {
    std::string first = MakeImage("first.bin");
    std::string second = MakeImage("second.bin");

    Choose(first);
    ASSERT_EQ(TryOpen(first), Access::SharingViolation);
    // The program's own handle shares with nobody, so this succeeds only if that handle is closed
    // before the file is opened again; the other order would end in a sharing violation and
    // nothing held.
    Choose(first);
    EXPECT_EQ(TryOpen(first), Access::SharingViolation) << "held after the second choice";
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty()) << "silently";

    Choose(second);
    EXPECT_EQ(TryOpen(first), Access::Free) << "the earlier image is let go";
    EXPECT_EQ(TryOpen(second), Access::SharingViolation);
}

TEST_F(Firmware, CancelledDialogKeepsTheHeldImage) {
    std::string image = MakeImage("image.bin");
    Choose(image);
    // Establishes that the image is held before the cancel, so that the same result at the end
    // means kept.
    ASSERT_EQ(TryOpen(image), Access::SharingViolation);

    HWND dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Press(dialog, IDCANCEL));
    ASSERT_TRUE(WaitGone(dialog));
    ASSERT_TRUE(FailedBox(k));
    EXPECT_EQ(TryOpen(image), Access::SharingViolation);
}

TEST_F(Firmware, FailedOpenIsSilentAndLeavesNothingHeld) {
    std::string held = MakeImage("held.bin");
    std::string locked = MakeImage("locked.bin");
    Choose(held);
    ASSERT_EQ(TryOpen(held), Access::SharingViolation);

    // Another program holds the next choice open with no sharing.
    HANDLE other = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Choose(locked);
    // The earlier image is released although the new open failed, in contrast to a cancelled
    // dialog, which keeps it.
    EXPECT_EQ(TryOpen(held), Access::Free);
    EXPECT_TRUE(VisibleDialogs(k.pid()).empty()) << "no message for a failed open";
    // The test's own handle must go first, or it would cause the very sharing violation that the
    // next line looks for.
    CloseHandle(other);
    EXPECT_EQ(TryOpen(locked), Access::Free) << "korvel holds nothing now";
    EXPECT_TRUE(IsAlive(k));
}

}  // namespace
