// The signed installer as a Windows user meets it: run silently in a fresh
// prefix, it installs the signed program of this platform's width and the
// signed uninstaller, the program starts, and the uninstaller takes all of it
// away again. Run by tests/release/run-signing-test, which passes
//
//   KORVEL_SETUP             the signed installer
//   KORVEL_SIGNED_PROGRAM    the signed korvel.exe of this width, as the zip holds it
//   KORVEL_SIGNED_UNINSTALL  the signed uninstaller, as the installer holds it
//   KORVEL_INSTALLED         a folder to copy the installed files into, where
//                            the runner checks their signatures with osslsigncode

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "harness.h"
#include "pe.h"
#include "release.h"
#include "scenario.h"
#include "snapshot.h"

using namespace harness;
using namespace release;

namespace {

// Everything on C: whose path names the program.
std::string NamedKorvel() {
    std::string found;
    for (const auto& entry : Take("C:")) {
        std::string lower = entry.first;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("korvel") != std::string::npos) {
            found += entry.first + "\n";
        }
    }
    return found;
}

TEST(SignedInstaller, InstallsTheSignedFilesWhichStartAndUninstallCompletely) {
    ASSERT_EQ(NamedKorvel(), "") << "the prefix is not fresh";
    ASSERT_EQ(RunCommand("\"" + Env("KORVEL_SETUP") + "\" /S"), 0u);

    std::string dir = InstallDir();
    std::string program = ReadBytes(dir + "\\korvel.exe");
    std::string uninstaller = ReadBytes(dir + "\\uninstall.exe");
    ASSERT_FALSE(program.empty()) << dir << "\\korvel.exe";
    ASSERT_FALSE(uninstaller.empty()) << dir << "\\uninstall.exe";
    // Byte for byte the files whose signatures the runner checked.
    EXPECT_TRUE(program == ReadBytes(Env("KORVEL_SIGNED_PROGRAM")))
        << "the installed korvel.exe is not the signed one of this width";
    EXPECT_TRUE(uninstaller == ReadBytes(Env("KORVEL_SIGNED_UNINSTALL")))
        << "the installed uninstall.exe is not the signed one";
    std::string copies = Env("KORVEL_INSTALLED");
    EXPECT_TRUE(
        CopyFileA((dir + "\\korvel.exe").c_str(), (copies + "\\korvel.exe").c_str(), FALSE));
    EXPECT_TRUE(
        CopyFileA((dir + "\\uninstall.exe").c_str(), (copies + "\\uninstall.exe").c_str(), FALSE));

    {
        SCOPED_TRACE("started where the shortcut starts it");
        Korvel k;
        ASSERT_TRUE(StartProgram(k, dir + "\\korvel.exe", dir));
        EXPECT_EQ(Text(k.main), facts::kTitle);
        EXPECT_TRUE(ExitsWithZero(k));
    }

    ASSERT_EQ(RunCommand("\"" + dir + "\\uninstall.exe\" /S"), 0u);
    // It runs on from a copy of itself, which removes the folder, then the
    // entry, last.
    auto entryLeft = [] {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    };
    EXPECT_TRUE(WaitFor([&] { return !Exists(dir) && !entryLeft(); }, kWindowTimeoutMs))
        << dir << " or the installed-programs entry is left";
    EXPECT_EQ(NamedKorvel(), "") << "left after the uninstall";
}

}  // namespace
