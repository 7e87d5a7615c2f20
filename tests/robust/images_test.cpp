// Firmware images that are odd, locked, huge, oddly named or moved while
// held. Whatever happens, the program neither crashes nor hangs, and the held
// image follows its rules: a confirmed choice first lets the held image go,
// a failed open holds nothing and says nothing, and a cancelled or failed
// dialog keeps what was held.

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "robust.h"
#include "scenario.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

class Images : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Start(k, work.path));
        // Something held already, to see the rules at work on each choice.
        previous = images.File("previous.bin");
        WriteFile(previous, "previous");
        ASSERT_TRUE(Choose(k, previous));
        ASSERT_TRUE(WaitAccess(previous, Access::SharingViolation));
        ASSERT_TRUE(SharedWithNobody(previous));
    }

    // A program that has ended on its own before fails here, whatever code it
    // ended with.
    void TearDown() override {
        if (k.pi.hProcess) {
            EXPECT_TRUE(ExitsWithZero(k));
        }
    }

    // How long the program takes to answer once the dialog has closed on a
    // choice of `path`: the best of a few tries, so that a busy moment of the
    // machine does not count. Never less than the polling step that sees the
    // dialog close, the resolution of the measurement.
    double AnswerMs(const std::string& path) {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            HWND dialog = Command(k, kLoad) ? WaitFileDialog(k) : nullptr;
            if (!dialog || !EnterFileName(dialog, path) || !WaitGone(dialog)) {
                ADD_FAILURE() << "choosing " << path << " in the dialog";
                return 0;
            }
            LARGE_INTEGER start, end, frequency;
            QueryPerformanceCounter(&start);
            ::testing::AssertionResult quiet = Quiet(k);
            QueryPerformanceCounter(&end);
            QueryPerformanceFrequency(&frequency);
            if (!quiet) {
                ADD_FAILURE() << quiet.message();
                return 0;
            }
            double ms = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                        static_cast<double>(frequency.QuadPart);
            best = i == 0 ? ms : (std::min)(best, ms);
        }
        return (std::max)(best, static_cast<double>(kPollMs));
    }

    // A plain image chosen after the case: the program still loads files.
    void ExpectStillLoads() {
        std::string after = images.File("after.bin");
        WriteFile(after, "after");
        ASSERT_TRUE(Choose(k, after));
        EXPECT_TRUE(WaitAccess(after, Access::SharingViolation));
        EXPECT_TRUE(Quiet(k));
    }

    TempDir work;
    TempDir images;
    Korvel k;
    std::string previous;
};

// How another program holds the file when korvel's choice opens it.
struct LockCase {
    const char* name;
    DWORD access;
    DWORD share;
    bool rangeLock;  // a byte-range lock on top of the open
    bool held;       // korvel's open, which shares nothing, succeeds all the same
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockedImage : public Images, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedImage, FailsSilentlyOrIsHeldAndTheProgramGoesOn) {
    const LockCase& c = GetParam();
    std::string image = images.File("locked.bin");
    WriteFile(image, "locked firmware");
    HANDLE other =
        CreateFileA(image.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    if (c.rangeLock) {
        ASSERT_TRUE(LockFile(other, 0, 0, 16, 0));
    }

    ASSERT_TRUE(Choose(k, image));
    EXPECT_TRUE(WaitAccess(previous, Access::Free)) << "the held image is let go first";
    EXPECT_TRUE(Quiet(k)) << "silently";
    CloseHandle(other);
    EXPECT_EQ(TryOpen(image), c.held ? Access::SharingViolation : Access::Free);
    ExpectStillLoads();
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

INSTANTIATE_TEST_SUITE_P(
    Images,
    LockedImage,
    ::testing::Values(
        LockCase{"ReadSharingNothing", GENERIC_READ, 0, false, false},
        LockCase{"ReadSharingAll", GENERIC_READ, kShareAll, false, false},
        LockCase{"WriteSharingAll", GENERIC_WRITE, kShareAll, false, false},
        LockCase{"WithByteRangeLock", GENERIC_READ | GENERIC_WRITE, kShareAll, true, false},
        // Reading attributes is neither read, write nor delete access.
        LockCase{"OpenForAttributesOnly", FILE_READ_ATTRIBUTES, kShareAll, false, true}),
    ByName());

// Files that open like any other: korvel reads nothing, so neither size nor
// attributes matter.
struct KindCase {
    const char* name;
    void (*make)(const std::string& path);
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageKind : public Images, public ::testing::WithParamInterface<KindCase> {};

// The program reads nothing of the image, so it answers as soon for any file
// as for an empty one; reading 64 GiB would keep it busy for a minute. The
// bound is a ratio of the same program's answers, not a time.
constexpr double kAtOnce = 50;

TEST_P(ImageKind, IsHeldWithoutAWordAndTheProgramAnswersAtOnce) {
    std::string image = images.File("image.bin");
    ASSERT_NO_FATAL_FAILURE(GetParam().make(image));
    ASSERT_NE(GetFileAttributesA(image.c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(Choose(k, image));
    EXPECT_TRUE(WaitAccess(image, Access::SharingViolation));
    EXPECT_EQ(TryOpen(previous), Access::Free);
    EXPECT_TRUE(Quiet(k));

    std::string empty = images.File("empty.bin");
    WriteFile(empty, "");
    double emptyMs = AnswerMs(empty);
    double imageMs = AnswerMs(image);
    EXPECT_LE(imageMs, kAtOnce * emptyMs)
        << "the answer took " << imageMs << " ms for this image and " << emptyMs
        << " ms for an empty one: the program reads the image";
    EXPECT_TRUE(WaitAccess(image, Access::SharingViolation));
    ExpectStillLoads();
    EXPECT_EQ(TryOpen(image), Access::Free) << "let go for the next choice";
    SetFileAttributesA(image.c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(
    Images,
    ImageKind,
    ::testing::Values(KindCase{"Empty", [](const std::string& p) { WriteFile(p, ""); }},
                      KindCase{"SparseSixtyFourGiB",
                               [](const std::string& p) {
                                   WriteFile(p, "");
                                   ASSERT_TRUE(Extend(p, 64LL << 30));
                               }},
                      KindCase{"ReadOnly",
                               [](const std::string& p) {
                                   WriteFile(p, "firmware");
                                   SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
                               }},
                      KindCase{"HiddenAndSystem",
                               [](const std::string& p) {
                                   WriteFile(p, "firmware");
                                   SetFileAttributesA(
                                       p.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
                               }}),
    ByName());

// File names beyond ASCII. Those the ANSI code page can spell must be opened
// under their own name; the others the ANSI dialog cannot hand over intact.
struct NameCase {
    const char* name;
    const wchar_t* file;
    const wchar_t* decoy;  // a file the name could be mistaken for, or none
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// The name in the ANSI code page, if it can be spelt there exactly.
bool Ansi(const std::wstring& wide, std::string& out) {
    BOOL lossy = FALSE;
    UINT acp = GetACP();
    DWORD flags = acp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* usedDefault = acp == CP_UTF8 ? nullptr : &lossy;
    int n = WideCharToMultiByte(CP_ACP, flags, wide.c_str(), -1, nullptr, 0, nullptr, usedDefault);
    if (n <= 0 || lossy) {
        return false;
    }
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.c_str(), -1, &bytes[0], n, nullptr, usedDefault);
    bytes.resize(static_cast<size_t>(n - 1));
    wchar_t back[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.c_str(), -1, back, MAX_PATH);
    out = bytes;
    return !lossy && wide == back;
}

std::wstring Wide(const std::string& ansi) {
    wchar_t buffer[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, buffer, MAX_PATH);
    return buffer;
}

void MakeWide(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, "firmware", 8, &written, nullptr);
    CloseHandle(h);
}

class ImageName : public Images, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ImageName, IsHeldUnderItsOwnNameOrNotAtAll) {
    const NameCase& c = GetParam();
    std::wstring folder = Wide(images.path) + L"\\";
    std::wstring image = folder + c.file;
    MakeWide(image);
    std::wstring decoy = c.decoy ? folder + c.decoy : std::wstring();
    if (!decoy.empty()) {
        MakeWide(decoy);
    }
    ASSERT_EQ(TryOpen(image), Access::Free);

    std::string ansi;
    bool spellable = Ansi(image, ansi);
    Outcome outcome;
    // Typed as a user would; the ANSI dialog converts what it cannot spell.
    ASSERT_TRUE(spellable ? TryChoose(k, ansi, outcome) : TryChoose(k, image, outcome));
    bool failed = outcome.failed;
    bool confirmed = !failed;
    Access held = TryOpen(image);
    if (spellable) {
        EXPECT_TRUE(confirmed) << "a name the code page spells is an ordinary name";
        EXPECT_EQ(held, Access::SharingViolation) << "held under its own name";
    }
    // Either the choice was confirmed and the earlier image let go, or the
    // dialog failed and kept it.
    EXPECT_EQ(TryOpen(previous), failed ? Access::SharingViolation : Access::Free);
    if (held == Access::SharingViolation) {
        EXPECT_TRUE(confirmed);
    }
    if (!decoy.empty() && TryOpen(decoy) == Access::SharingViolation) {
        // The ANSI dialog handed over the code page's nearest spelling, which
        // names the other file. The program sees only that name: a limit of
        // the ANSI path, not something it can tell apart.
        EXPECT_TRUE(confirmed);
        EXPECT_NE(held, Access::SharingViolation) << "one image at a time";
    }
    ExpectStillLoads();
    EXPECT_EQ(TryOpen(image), Access::Free);
    if (!decoy.empty()) {
        EXPECT_EQ(TryOpen(decoy), Access::Free) << "let go for the next choice";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images,
    ImageName,
    ::testing::Values(
        NameCase{"WesternAccents", L"firmw\u00e4re \u00e9t\u00e9 \u00df.bin", nullptr},
        NameCase{"EuroAndQuotes", L"\u20ac \u201cimage\u201d.bin", nullptr},
        NameCase{"Cyrillic", L"\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430.bin", nullptr},
        NameCase{"Chinese", L"\u56fa\u4ef6.bin", nullptr},
        NameCase{"OutsideTheBasicPlane", L"\U0001F3AE.bin", nullptr},
        NameCase{"LooksLikeAnotherFile", L"\u0101.bin", L"a.bin"},
        NameCase{"CombiningAccent", L"e\u0301.bin", L"e.bin"}),
    ByName());

// Names the platform keeps for devices, typed into the dialog bare and as a
// full path in the images folder.
class DeviceName : public Images, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceName, NeitherCrashesNorHangsAndLoadingGoesOn) {
    int round = 0;
    for (const std::string& typed : {std::string(GetParam()), images.File(GetParam())}) {
        SCOPED_TRACE(typed);
        std::string held = images.File("held" + std::to_string(++round) + ".bin");
        WriteFile(held, "firmware");
        ASSERT_TRUE(Choose(k, held));
        ASSERT_TRUE(WaitAccess(held, Access::SharingViolation));

        Outcome outcome;
        ASSERT_TRUE(TryChoose(k, typed, outcome));
        // Whatever the dialog made of the name, the rules of the held image hold.
        EXPECT_EQ(TryOpen(held), outcome.failed ? Access::SharingViolation : Access::Free);
    }
    ExpectStillLoads();
}

INSTANTIATE_TEST_SUITE_P(
    Images,
    DeviceName,
    ::testing::Values("NUL", "CON", "AUX", "PRN", "COM1", "LPT1", "CONIN$", "nul.bin", "com9.txt"));

// What another program does to the held file.
enum class Move { Delete, Rename, MoveAway, RenameFolder, DeleteFromUnix };

struct MoveCase {
    const char* name;
    Move move;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldImageMoved : public Images, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(HeldImageMoved, TheProgramGoesOnAndTheNextChoiceLetsItGo) {
    const MoveCase& c = GetParam();
    if (c.move == Move::DeleteFromUnix && !UnderWine()) {
        GTEST_SKIP() << "only Wine has a Unix side";
    }
    TempDir elsewhere;
    std::string folder = images.File("held");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string image = folder + "\\image.bin";
    WriteFile(image, "firmware");
    ASSERT_TRUE(Choose(k, image));
    ASSERT_TRUE(WaitAccess(image, Access::SharingViolation));

    // Where the file is after the move, if it went through. The hold shares
    // no delete access, so a delete or a rename of the file itself is refused,
    // under Wine as on Windows; the folder's rename is the platform's to
    // allow (Windows refuses it, Wine does not).
    std::string now = image;
    bool gone = false;
    switch (c.move) {
        case Move::Delete:
            if (DeleteFileA(image.c_str())) {
                gone = true;
                ADD_FAILURE() << "another program deleted the held image";
            } else {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            }
            break;
        case Move::Rename:
        case Move::MoveAway: {
            std::string to =
                c.move == Move::Rename ? folder + "\\renamed.bin" : elsewhere.File("moved.bin");
            if (MoveFileA(image.c_str(), to.c_str())) {
                now = to;
                ADD_FAILURE() << "another program moved the held image";
            } else {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            }
            break;
        }
        case Move::RenameFolder:
            if (MoveFileA(folder.c_str(), images.File("renamed").c_str())) {
                now = images.File("renamed") + "\\image.bin";
            }
            break;
        case Move::DeleteFromUnix: {
            // Wine runs Unix programs, which know nothing of Windows sharing.
            char command[MAX_PATH * 4] = {};
            std::string path = UnixFileName(image);
            ASSERT_FALSE(path.empty());
            std::snprintf(command, sizeof command, "/bin/rm -f \"%s\"", path.c_str());
            STARTUPINFOA si = {};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi = {};
            ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &si, &pi));
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            // Wine's handle for a Unix process may signal before it is done.
            gone = WaitAccess(image, Access::Missing);
            EXPECT_TRUE(gone);
            break;
        }
    }
    EXPECT_TRUE(Quiet(k));
    if (!gone) {
        EXPECT_EQ(TryOpen(now), Access::SharingViolation) << "still held where it is now";
    }
    ExpectStillLoads();
    if (!gone) {
        EXPECT_EQ(TryOpen(now), Access::Free);
        EXPECT_TRUE(DeleteFileA(now.c_str())) << "no longer held";
    }
}

INSTANTIATE_TEST_SUITE_P(Images,
                         HeldImageMoved,
                         ::testing::Values(MoveCase{"Deleted", Move::Delete},
                                           MoveCase{"Renamed", Move::Rename},
                                           MoveCase{"MovedToAnotherFolder", Move::MoveAway},
                                           MoveCase{"FolderRenamed", Move::RenameFolder},
                                           MoveCase{"DeletedFromTheUnixSide",
                                                    Move::DeleteFromUnix}),
                         ByName());

}  // namespace
