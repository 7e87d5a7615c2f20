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
#include "pe.h"
#include "release.h"
#include "scenario.h"
#include "snapshot.h"

using namespace harness;
using namespace release;

namespace {

uint32_t MachineOf(const std::string& arch) {
    return arch == "x86_64" ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
}

// What the user sees of a started program: its title, menus and icon, and
// that Exit ends it with 0.
void ExpectProgramAsShipped(const std::string& exe, const std::string& folder) {
    Korvel k;
    ASSERT_TRUE(StartProgram(k, exe, folder)) << exe << " in " << folder;
    EXPECT_EQ(Text(k.main), facts::kTitle);
    probe::InspectReply report = {};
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

    EXPECT_TRUE(ExitsWithZero(k));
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
    size_t at = At<DWORD>(zip, end + 16);
    for (uint32_t i = 0; i < At<WORD>(zip, end + 10); ++i) {
        if (At<DWORD>(zip, at) != 0x02014b50) {
            break;
        }
        size_t nameLength = At<WORD>(zip, at + 28);
        size_t local = At<DWORD>(zip, at + 42);
        entries.push_back(
            {zip.substr(at + 46, nameLength), At<DWORD>(zip, at + 12), At<DWORD>(zip, local + 10)});
        at += 46 + nameLength + At<WORD>(zip, at + 30) + At<WORD>(zip, at + 32);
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
    PeImage pe = ReadPe(Env("KORVEL_UNPACKED") + "\\" + ZipFolder() + "\\korvel.exe");
    ASSERT_TRUE(pe.valid);
    EXPECT_EQ(pe.Machine(), MachineOf(Env("KORVEL_ARCH")));
    EXPECT_EQ(std::to_string(pe.TimeStamp()), Env("KORVEL_SOURCE_DATE_EPOCH"));
}

// Stripped as it is shipped, the program keeps what the link gave it.
TEST(Zip, ProgramKeepsThePlatformsDefaultProtections) {
    PeImage pe = ReadPe(Env("KORVEL_UNPACKED") + "\\" + ZipFolder() + "\\korvel.exe");
    ASSERT_TRUE(pe.valid);
    EXPECT_EQ(MissingProtections(pe), "");
}

TEST(Zip, ShippedIconHoldsEverySize) {
    std::vector<int> sizes = IconSizes(ReadBytes(Env("KORVEL_ICON")));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

// ---------------------------------------------------------- the installer

// The prefix's files below C:\ and its registry, to compare before and
// after.
Snapshot TakePrefix() {
    Snapshot s;
    for (auto [name, entry] : Take("C:")) {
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
    EXPECT_EQ(ReadPe(dir + "\\korvel.exe").Machine(), MachineOf(Env("KORVEL_ARCH")));
    EXPECT_EQ(ReadBytes(dir + "\\korvel.ico"), ReadBytes(Env("KORVEL_ICON")));
    // The uninstaller says what it is in its details, as Setup does.
    EXPECT_EQ(FileDescription(dir + "\\uninstall.exe"),
              "KORVEL " + Env("KORVEL_VERSION") + " Uninstaller");

    Shortcut shortcut = ReadShortcut(ShortcutPath());
    ASSERT_TRUE(shortcut.read) << ShortcutPath();
    EXPECT_EQ(shortcut.target, dir + "\\korvel.exe");
    EXPECT_EQ(shortcut.workingDir, dir);
    EXPECT_EQ(shortcut.icon, dir + "\\korvel.ico");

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
    // Settings offers Uninstall alone: there is nothing to change or repair.
    EXPECT_EQ(entry["NoModify"].data, "1");
    EXPECT_EQ(entry["NoRepair"].data, "1");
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
    Snapshot before = TakePrefix();
    ASSERT_EQ(before.count(InstallDir()), 0u) << "the prefix is not fresh";
    EXPECT_EQ(FileDescription(setup), "KORVEL " + Env("KORVEL_VERSION") + " Setup");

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
            changes = Differences(before, TakePrefix());
            return changes.empty();
        },
        kWindowTimeoutMs);
    EXPECT_EQ(changes, "") << "the prefix changed";
    CoUninitialize();
}

}  // namespace
