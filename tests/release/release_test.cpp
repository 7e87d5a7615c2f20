// The release as a Windows user meets it: a portable zip unpacked into a
// folder of its own, and the installer run silently in a fresh prefix. Run
// by tests/release/run-release-test, which unpacks the zip or makes the
// prefix and passes what it made in the environment:
//
//   KORVEL_VERSION          the project's version
//   KORVEL_ARCH             x86_64 or i686: the width of the zip, or of the
//                           program the installer must install here
//   KORVEL_ICON             the korvel.ico that the build made
//   KORVEL_ZIP              the zip, and KORVEL_UNPACKED, where it was unpacked
//   KORVEL_SOURCE_DATE_EPOCH  the commit's time, which every zip entry carries
//   KORVEL_SETUP            the installer

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "release.h"
#include "robust.h"

using namespace harness;
using namespace release;

namespace {

const char kTitle[] = "KORVEL - The world's first Playstation 4 emulation/virtualization project!";

uint32_t Get16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint32_t>(static_cast<unsigned char>(b[at]) |
                                                      static_cast<unsigned char>(b[at + 1]) << 8)
                              : 0;
}
uint32_t Get32(const std::string& b, size_t at) {
    return Get16(b, at) | Get16(b, at + 2) << 16;
}

struct PeHeader {
    uint32_t machine = 0;
    uint32_t timeStamp = 0xffffffff;
};
PeHeader ReadPe(const std::string& path) {
    std::string b = ReadBytes(path);
    PeHeader pe;
    size_t at = Get32(b, 0x3c);
    if (b.size() > at + 24 && b.compare(at, 4, std::string("PE\0\0", 4)) == 0) {
        pe.machine = Get16(b, at + 4);
        pe.timeStamp = Get32(b, at + 8);
    }
    return pe;
}

uint32_t MachineOf(const std::string& arch) {
    return arch == "x86_64" ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
}

// The 32 by 32 image of an icon file, top row first, as BGRA.
std::vector<DWORD> Icon32(const std::string& ico) {
    std::vector<DWORD> pixels;
    for (uint32_t i = 0; i < Get16(ico, 4); ++i) {
        size_t entry = 6 + 16 * i;
        if (static_cast<unsigned char>(ico[entry]) != 32 || Get16(ico, entry + 6) != 32) {
            continue;
        }
        size_t image = Get32(ico, entry + 12);
        size_t bits = image + Get32(ico, image);
        if (Get32(ico, image + 4) != 32 || Get16(ico, image + 14) != 32 ||
            bits + 32 * 32 * 4 > ico.size()) {
            break;
        }
        for (int y = 31; y >= 0; --y) {  // stored bottom-up
            for (int x = 0; x < 32; ++x) {
                pixels.push_back(Get32(ico, bits + static_cast<size_t>(y * 32 + x) * 4));
            }
        }
        break;
    }
    return pixels;
}

std::vector<int> IconSizes(const std::string& ico) {
    std::vector<int> sizes;
    for (uint32_t i = 0; i < Get16(ico, 4); ++i) {
        int side = static_cast<unsigned char>(ico[6 + 16 * i]);
        sizes.push_back(side == 0 ? 256 : side);
    }
    return sizes;
}

// What the user sees of a started program: its title, menus and icon, and
// that Exit ends it with 0.
void ExpectProgramAsShipped(const std::string& exe, const std::string& folder) {
    Korvel k;
    ASSERT_TRUE(StartProgram(k, exe, folder)) << exe << " in " << folder;
    EXPECT_EQ(Text(k.main), kTitle);
    probe::Report report = {};
    ASSERT_TRUE(Inspect(k, report));
    ASSERT_EQ(report.menu.count, 2);
    EXPECT_STREQ(report.menu.popups[0].item.text, "&File");
    EXPECT_EQ(report.menu.popups[0].count, 7);
    EXPECT_STREQ(report.menu.popups[0].children[6].text, "E&xit");
    EXPECT_STREQ(report.menu.popups[1].item.text, "&System");
    EXPECT_EQ(report.menu.popups[1].count, 7);

    std::vector<DWORD> shipped = Icon32(ReadBytes(Env("KORVEL_ICON")));
    ASSERT_EQ(shipped.size(), 32u * 32u) << "no 32-bit 32 by 32 image in the shipped icon";
    ASSERT_TRUE(report.bigIcon.present);
    ASSERT_EQ(report.bigIcon.width, 32);
    ASSERT_EQ(report.bigIcon.height, 32);
    ASSERT_TRUE(report.bigIcon.pixelsRead);
    int differing = 0;
    for (size_t i = 0; i < shipped.size(); ++i) {
        differing += report.bigIcon.pixels[i] != shipped[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << "pixels of the window's icon unlike the shipped file's";

    ASSERT_TRUE(Command(k, 0));
    EXPECT_EQ(WaitExit(k), 0u);
}

// ---------------------------------------------------------------- the zip

struct ZipEntry {
    std::string name;
    uint32_t dosTime;  // time in the low half, date in the high half
    uint32_t localDosTime;
};

std::vector<ZipEntry> ReadZip(const std::string& zip) {
    std::vector<ZipEntry> entries;
    size_t end = zip.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos) {
        return entries;
    }
    size_t at = Get32(zip, end + 16);
    for (uint32_t i = 0; i < Get16(zip, end + 10); ++i) {
        if (Get32(zip, at) != 0x02014b50) {
            break;
        }
        size_t nameLength = Get16(zip, at + 28);
        size_t local = Get32(zip, at + 42);
        entries.push_back(
            {zip.substr(at + 46, nameLength), Get32(zip, at + 12), Get32(zip, local + 10)});
        at += 46 + nameLength + Get16(zip, at + 30) + Get16(zip, at + 32);
    }
    return entries;
}

// The MS-DOS date and time of a moment, in UTC, to its even second as the
// format holds it.
uint32_t DosTime(time_t t) {
    std::tm u = {};
    gmtime_s(&u, &t);
    uint32_t date = static_cast<uint32_t>((u.tm_year - 80) << 9 | (u.tm_mon + 1) << 5 | u.tm_mday);
    uint32_t time = static_cast<uint32_t>(u.tm_hour << 11 | u.tm_min << 5 | u.tm_sec / 2);
    return date << 16 | time;
}

std::string ZipFolder() {
    return "korvel-" + Env("KORVEL_VERSION") + "-windows-" + Env("KORVEL_ARCH");
}

TEST(Zip, HoldsOneFolderWithProgramIconAndReadme) {
    std::vector<ZipEntry> entries = ReadZip(ReadBytes(Env("KORVEL_ZIP")));
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) {
        names.push_back(e.name);
    }
    std::string folder = ZipFolder();
    EXPECT_EQ(names, (std::vector<std::string>{folder + "/", folder + "/korvel.exe",
                                               folder + "/korvel.ico", folder + "/README.txt"}));
    EXPECT_EQ(ReadBytes(Env("KORVEL_UNPACKED") + "\\" + folder + "\\korvel.ico"),
              ReadBytes(Env("KORVEL_ICON")));
}

TEST(Zip, UnpackedProgramShowsItsWindowMenusAndIconAndExitsWithZero) {
    std::string folder = Env("KORVEL_UNPACKED") + "\\" + ZipFolder();
    ExpectProgramAsShipped(folder + "\\korvel.exe", folder);
}

// Cheap guards of reproducibility: what would differ between two builds.
TEST(Zip, EveryEntryCarriesTheCommitTime) {
    std::string epoch = Env("KORVEL_SOURCE_DATE_EPOCH");
    ASSERT_FALSE(epoch.empty());
    uint32_t expected = DosTime(static_cast<time_t>(std::stoll(epoch)));
    std::vector<ZipEntry> entries = ReadZip(ReadBytes(Env("KORVEL_ZIP")));
    ASSERT_FALSE(entries.empty());
    for (const ZipEntry& e : entries) {
        EXPECT_EQ(e.dosTime, expected) << e.name << " in the central directory";
        EXPECT_EQ(e.localDosTime, expected) << e.name << " in its local header";
    }
}

// The linker writes no time stamp; strip, making the shipped copy, writes
// SOURCE_DATE_EPOCH.
TEST(Zip, ProgramIsOfItsWidthAndStampedWithTheCommitTime) {
    PeHeader pe = ReadPe(Env("KORVEL_UNPACKED") + "\\" + ZipFolder() + "\\korvel.exe");
    EXPECT_EQ(pe.machine, MachineOf(Env("KORVEL_ARCH")));
    EXPECT_EQ(std::to_string(pe.timeStamp), Env("KORVEL_SOURCE_DATE_EPOCH"));
}

TEST(Zip, ShippedIconHoldsEverySize) {
    std::vector<int> sizes = IconSizes(ReadBytes(Env("KORVEL_ICON")));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

// ---------------------------------------------------------- the installer

// What Wine itself changes as programs run: its own registry state and the
// shell's caches of recently started programs.
bool WineOwn(const std::string& entry) {
    static const char* const kOwn[] = {
        "\\Software\\Wine\\",
        "\\Volatile Environment",
        "\\MuiCache",
        "\\UserAssist",
        "\\System\\CurrentControlSet\\Control\\Session Manager\\Environment",
        "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib",
        "\\Software\\Microsoft\\DirectX",
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellFolders",
        "\\Dynamic Data",
        // The display driver's date, written again at each start of the desktop.
        " : DriverDateData",
    };
    for (const char* own : kOwn) {
        if (entry.find(own) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The prefix's files below C:\ and its registry, to compare before and
// after.
robust::Snapshot TakePrefix() {
    robust::Snapshot s;
    for (auto [name, entry] : robust::Take("C:")) {
        // A folder's time moves with what comes and goes in it; its entries say that.
        entry.written = entry.folder ? 0 : entry.written;
        s["C:\\" + name] = entry;
    }
    SnapRegistry(HKEY_CURRENT_USER, "HKCU", s);
    SnapRegistry(HKEY_LOCAL_MACHINE, "HKLM", s);
    for (auto it = s.begin(); it != s.end();) {
        it = WineOwn(it->first) ? s.erase(it) : std::next(it);
    }
    return s;
}

// What one silent install leaves: the program of this platform's width with
// its icon and README, the uninstaller, the shortcut and one entry.
void ExpectInstalled() {
    std::string dir = InstallDir();
    EXPECT_EQ(Sorted(ListDir(dir)), (std::vector<std::string>{"README.txt", "korvel.exe",
                                                              "korvel.ico", "uninstall.exe"}));
    EXPECT_EQ(ReadPe(dir + "\\korvel.exe").machine, MachineOf(Env("KORVEL_ARCH")));
    EXPECT_EQ(ReadBytes(dir + "\\korvel.ico"), ReadBytes(Env("KORVEL_ICON")));

    Shortcut shortcut = ReadShortcut(ShortcutPath());
    ASSERT_TRUE(shortcut.read) << ShortcutPath();
    EXPECT_EQ(shortcut.target, dir + "\\korvel.exe");
    EXPECT_EQ(shortcut.workingDir, dir);

    std::map<std::string, RegValue> entry = ReadKey(HKEY_CURRENT_USER, kUninstallKey);
    EXPECT_EQ(entry["DisplayName"].data, "KORVEL");
    EXPECT_EQ(entry["DisplayVersion"].data, Env("KORVEL_VERSION"));
    EXPECT_EQ(entry["Publisher"].data, "KORVEL");
    EXPECT_EQ(entry["DisplayIcon"].data, dir + "\\korvel.ico");
    EXPECT_EQ(entry["InstallLocation"].data, dir);
    // _?= keeps the uninstaller from handing over to a copy of itself and
    // returning at once.
    EXPECT_EQ(entry["UninstallString"].data, "\"" + dir + "\\uninstall.exe\" _?=" + dir);
    EXPECT_EQ(entry["QuietUninstallString"].data, "\"" + dir + "\\uninstall.exe\" /S _?=" + dir);
    EXPECT_EQ(entry["EstimatedSize"].type, static_cast<DWORD>(REG_DWORD));
    // In KiB, of the installed files.
    uint64_t bytes = 0;
    for (const std::string& name : ListDir(dir)) {
        bytes += ReadBytes(dir + "\\" + name).size();
    }
    uint64_t kib = std::stoull("0" + entry["EstimatedSize"].data);
    EXPECT_GE(kib, bytes / 1024);
    EXPECT_LE(kib, bytes / 1024 + 4);
    EXPECT_EQ(EntriesNamedKorvel(), 1);
}

TEST(Installer, InstallsSilentlyRunsUpgradesInPlaceAndUninstallsCleanly) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::string setup = Env("KORVEL_SETUP");
#ifndef _WIN64
    // A user whose Programs folder is there already, empty, keeps it; in the
    // 64-bit prefix the install makes it, and the uninstall takes it away.
    std::string programs = InstallDir().substr(0, InstallDir().find_last_of('\\'));
    ASSERT_TRUE(CreateDirectoryA(programs.c_str(), nullptr)) << programs;
#endif
    robust::Snapshot before = TakePrefix();
    ASSERT_EQ(before.count(InstallDir()), 0u) << "the prefix is not fresh";

    ASSERT_EQ(RunCommand("\"" + setup + "\" /S"), 0u);
    {
        SCOPED_TRACE("first install");
        ExpectInstalled();
    }
    {
        SCOPED_TRACE("started from the shortcut");
        Shortcut shortcut = ReadShortcut(ShortcutPath());
        ExpectProgramAsShipped(shortcut.target, shortcut.workingDir);
    }

    ASSERT_EQ(RunCommand("\"" + setup + "\" /S"), 0u);
    {
        SCOPED_TRACE("installed again over it");
        ExpectInstalled();
    }

    // Gone when the command returns.
    std::string dir = InstallDir();
    ASSERT_EQ(RunCommand(ReadKey(HKEY_CURRENT_USER, kUninstallKey)["QuietUninstallString"].data),
              0u);
    EXPECT_EQ(GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES) << dir << " is left";
    EXPECT_EQ(GetFileAttributesA(ShortcutPath().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(EntriesNamedKorvel(), 0);
    // The uninstaller, which cannot delete itself while it runs, moved itself
    // into the temporary folder, to be deleted at the next restart; this is
    // Wine's.
    EXPECT_EQ(RunCommand("wineboot.exe --restart"), 0u);
    std::string changes;
    WaitFor(
        [&] {
            changes = robust::Differences(before, TakePrefix());
            return changes.empty();
        },
        kWindowTimeoutMs);
    EXPECT_EQ(changes, "") << "the prefix changed";
    CoUninitialize();
}

}  // namespace
