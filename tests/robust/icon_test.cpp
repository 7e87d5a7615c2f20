// A damaged or odd "korvel.ico" in the working directory: the main window
// still appears with its menus and works, and a big icon, when the platform
// makes one of the file, is 32 by 32.

#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "pe.h"
#include "robust.h"
#include "scenario.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

// Other sizes are painted red, so a green centre in the running program's big icon shows that the
// 32 by 32 image was the one used.
const COLORREF kGreen = RGB(0, 160, 0);

// A good icon file as bytes: one 32-bit image per size, the 32 by 32 one green.
std::string GoodIcon(const std::string& dir, const std::vector<int>& sizes) {
    std::vector<IconImage> images;
    for (int size : sizes) {
        images.push_back({size, size == 32 ? kGreen : RGB(200, 0, 0)});
    }
    // WriteIcon writes only to a path, so the bytes go through a scratch file. It is deleted
    // before returning, which leaves the case's own korvel.ico alone in the program's directory.
    std::string scratch = dir + "\\scratch.ico";
    WriteIcon(scratch, images);
    std::string bytes = ReadBytes(scratch);
    DeleteFileA(scratch.c_str());
    return bytes;
}

// Overwrites four bytes in place, lowest byte first as icon files store numbers: 0x7ffffff0
// becomes f0 ff ff 7f. The string must already reach at least four bytes past the offset.
void Put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Offsets in a one-image icon file: header 6 bytes, one directory entry of
// 16, then the image's BITMAPINFOHEADER.
constexpr size_t kEntryBytes = 6 + 8;
constexpr size_t kEntryOffset = 6 + 12;
// Header and one entry, 6 + 16 = 22. With a second image the directory would be longer and this
// offset would fall inside it, so the patching cases start from OneGood.
constexpr size_t kImage = 22;

// The same seed gives the same bytes on every run, so a failing case can be repeated.
std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng() & 0xff);
    }
    return bytes;
}

enum class Expect {
    NoIcon,   // nothing usable in the file
    Green32,  // the file's own 32 by 32 image
    Either,   // the platform may or may not make an icon of it
};

struct IconCase {
    const char* name;
    // Writes "korvel.ico" (or whatever takes its name) into the directory.
    // Returns a handle the test holds open while the program starts, if any.
    HANDLE (*make)(const std::string& dir);
    Expect expect;
};

void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.name;
}

std::string IconPath(const std::string& dir) {
    return dir + "\\" + kIconFile;
}

// Returns null, meaning no handle to hold, so that a case can return this call directly.
HANDLE Write(const std::string& dir, const std::string& bytes) {
    WriteFile(IconPath(dir), bytes);
    return nullptr;
}

std::string OneGood(const std::string& dir) {
    return GoodIcon(dir, {32});
}

const IconCase kCases[] = {
    {"Empty", [](const std::string& d) { return Write(d, ""); }, Expect::NoIcon},
    {"HeaderOnly", [](const std::string& d) { return Write(d, OneGood(d).substr(0, 6)); },
     Expect::NoIcon},
    {"DirectoryWithoutImage",
     [](const std::string& d) { return Write(d, OneGood(d).substr(0, kImage)); }, Expect::NoIcon},
    {"TruncatedInThePixels",
     [](const std::string& d) {
         std::string good = OneGood(d);
         // The pixels alone take 32 * 32 * 4 = 4096 bytes, so half the file still holds the
         // directory and the whole image header, and the cut falls among the pixels.
         return Write(d, good.substr(0, good.size() / 2));
     },
     Expect::Either},
    {"ImageOffsetBeyondTheEnd",
     [](const std::string& d) {
         std::string bytes = OneGood(d);
         Put32(bytes, kEntryOffset, 0x7ffffff0);
         return Write(d, bytes);
     },
     Expect::NoIcon},
    {"ImageSizeBeyondTheEnd",
     [](const std::string& d) {
         std::string bytes = OneGood(d);
         Put32(bytes, kEntryBytes, 0xffffffff);
         return Write(d, bytes);
     },
     Expect::Either},
    {"ZeroImages", [](const std::string& d) { return Write(d, std::string("\0\0\1\0\0\0", 6)); },
     Expect::NoIcon},
    {"CountOfAllOnesWithOneEntry",
     [](const std::string& d) {
         std::string bytes = OneGood(d);
         // The image count is the 16-bit number at bytes 4 and 5, so the header now claims 65535
         // images while one entry follows.
         bytes[4] = bytes[5] = static_cast<char>(0xff);
         return Write(d, bytes);
     },
     Expect::Either},
    {"HugeDimensionsInTheImageHeader",
     [](const std::string& d) {
         std::string bytes = OneGood(d);
         Put32(bytes, kImage + 4, 0x7fff);
         // An icon's header height counts the colour rows and the mask rows together, so 0xfffe is
         // twice the width of 0x7fff and the two still agree.
         Put32(bytes, kImage + 8, 0xfffe);
         return Write(d, bytes);
     },
     Expect::Either},
    {"OddBitCount",
     [](const std::string& d) {
         std::string bytes = OneGood(d);
         bytes[kImage + 14] = 7;
         return Write(d, bytes);
     },
     Expect::Either},
    {"PngSignatureThenNoise",
     [](const std::string& d) {
         std::string bytes = OneGood(d).substr(0, kImage);
         bytes += std::string("\x89PNG\r\n\x1a\n", 8) + Random(4096, 7);
         // The entry's size is set to the new length, 8 + 4096, so that only the content after the
         // signature is wrong.
         Put32(bytes, kEntryBytes, 8 + 4096);
         return Write(d, bytes);
     },
     Expect::Either},
    {"RandomBytes", [](const std::string& d) { return Write(d, Random(4096, 1)); }, Expect::NoIcon},
    {"GoodHeaderRandomImage",
     [](const std::string& d) {
         std::string good = OneGood(d);
         return Write(d, good.substr(0, kImage) + Random(good.size() - kImage, 2));
     },
     Expect::Either},
    {"GoodIconThenAGigabyteUnwritten",
     [](const std::string& d) {
         Write(d, OneGood(d));
         EXPECT_TRUE(Extend(IconPath(d), 1LL << 30)) << "the icon file is not a gigabyte long";
         // The cast makes the lambda return HANDLE; a bare nullptr would give it another return
         // type, and it would not convert to the function pointer in IconCase.
         return static_cast<HANDLE>(nullptr);
     },
     Expect::Either},
    {"FolderOfThatName",
     [](const std::string& d) {
         CreateDirectoryA(IconPath(d).c_str(), nullptr);
         return static_cast<HANDLE>(nullptr);
     },
     Expect::NoIcon},
    {"LockedByAnotherProgram",
     [](const std::string& d) {
         Write(d, OneGood(d));
         // Share mode 0 makes other opens of the file fail for as long as this handle is open.
         return CreateFileA(IconPath(d).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
     },
     Expect::NoIcon},
    {"ManySizesShuffled",
     [](const std::string& d) {
         // The 32 by 32 image is fifth of nine, so neither taking the first nor the last would
         // give green.
         return Write(d, GoodIcon(d, {128, 16, 48, 256, 32, 24, 64, 20, 40}));
     },
     Expect::Green32},
    {"ManySizesWithout32",
     [](const std::string& d) {
         return Write(d, GoodIcon(d, {16, 48, 256}));
     },
     Expect::Either},
};

class DamagedIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(DamagedIcon, MainWindowAppearsWithItsMenusAndWorks) {
    const IconCase& c = GetParam();
    TempDir dir;
    HANDLE held = c.make(dir.path);
    // Null passes, as most cases hold nothing; this stops the test when the locking case could not
    // open its file.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    if (held) {
        CloseHandle(held);
    }
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_EQ(report.menu.count, 2);
    EXPECT_EQ(report.menu.popups[0].count, 7);
    EXPECT_EQ(report.menu.popups[1].count, 7);
    switch (c.expect) {
        case Expect::NoIcon:
            EXPECT_FALSE(report.bigIcon.present);
            break;
        case Expect::Green32:
            ASSERT_TRUE(report.bigIcon.present);
            EXPECT_EQ(report.bigIcon.center, kGreen) << "the 32 by 32 image is used";
            break;
        case Expect::Either:
            break;
    }
    // Checked whatever the case expects, so an icon made from a file under Either must still have
    // the right size.
    if (report.bigIcon.present) {
        EXPECT_EQ(report.bigIcon.width, kIconSide);
        EXPECT_EQ(report.bigIcon.height, kIconSide);
    }
    EXPECT_TRUE(NoticeWorks(k));
    EXPECT_TRUE(ExitsWithZero(k));
}

INSTANTIATE_TEST_SUITE_P(Icon, DamagedIcon, ::testing::ValuesIn(kCases), ByName());

}  // namespace
