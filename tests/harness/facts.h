// What the tests know of korvel.exe as a user and the platform meet it: its
// command identifiers, window classes, title, texts and sizes. Written here,
// on the test side, not taken from the shell's source, so that a wrong value
// there fails a test. menu_test.cpp states the menus once more, literally, on
// purpose: it is the test of what they must be.
#pragma once

#include <windows.h>

#include <cstddef>

namespace facts {

// Command identifiers, as the menu items send them.
constexpr WORD kExit = 0;
constexpr WORD kLoad = 2;  // "L&oad BIOS/firmware image"
constexpr WORD kGpuSettings = 3;
constexpr WORD kMemorySettings = 4;
constexpr WORD kInputSettings = 5;
constexpr WORD kMediaConSettings = 6;
constexpr WORD kJaguarSettings = 7;
constexpr WORD kRunFull = 8;
constexpr WORD kSoundSettings = 9;
constexpr WORD kOtherHardwareSettings = 16;
constexpr WORD kHleOnly = 17;
constexpr WORD kBootConfig = 18;
constexpr WORD kSaveState = 19;
constexpr WORD kLoadState = 20;

// The commands that answer with the notice.
constexpr WORD kNoticeCommands[] = {kGpuSettings, kMemorySettings, kInputSettings,
                                    kMediaConSettings, kJaguarSettings};
constexpr size_t kNoticeCommandCount = sizeof kNoticeCommands / sizeof kNoticeCommands[0];
// The menu commands without an action yet.
constexpr WORD kIdleCommands[] = {kRunFull,  kSoundSettings, kOtherHardwareSettings,
                                  kHleOnly,  kBootConfig,    kSaveState,
                                  kLoadState};
// Identifiers that no menu item carries, low, high and in the gaps.
constexpr WORD kUnusedIds[] = {1, 10, 11, 12, 13, 14, 15, 21, 0x7fff, 0xffff};
// Every command with an action.
constexpr WORD kActingCommands[] = {kExit,           kLoad,          kGpuSettings,
                                    kMemorySettings, kInputSettings, kMediaConSettings,
                                    kJaguarSettings};
// Every menu command in menu order, File then System.
constexpr WORD kMenuOrder[] = {
    kLoad,           kRunFull,       kHleOnly,       kBootConfig,           kSaveState,
    kLoadState,      kExit,          kGpuSettings,   kMediaConSettings,     kJaguarSettings,
    kMemorySettings, kInputSettings, kSoundSettings, kOtherHardwareSettings};

// The notice commands in turn, for the i-th of a burst.
constexpr WORD NoticeCommand(size_t i) {
    return kNoticeCommands[i % kNoticeCommandCount];
}

constexpr bool Acts(WORD id) {
    for (WORD acting : kActingCommands) {
        if (acting == id) {
            return true;
        }
    }
    return false;
}

// Window classes: the program's two, and the platform's dialog and menu.
constexpr char kMainClass[] = "KORVEL";
constexpr char kSecondaryClass[] = "rgrg";
constexpr char kDialogClass[] = "#32770";
constexpr char kMenuClass[] = "#32768";

constexpr char kTitle[] =
    "KORVEL - The world's first Playstation 4 emulation/virtualization project!";
constexpr char kNoticeCaption[] = "Notice:";
constexpr char kNoticeText[] = "Feature not implemented yet.";
// Text and caption of the box that a cancelled or failed dialog gives.
constexpr char kFailed[] = "FAILED.";
constexpr char kOk[] = "OK";
constexpr char kGreeting[] = "Hi";
constexpr int kGreetingX = 30;
constexpr int kGreetingY = 30;

// Outer sizes, frame and title bar included.
constexpr int kMainWidth = 640;
constexpr int kMainHeight = 480;
constexpr int kSecondaryWidth = 360;
constexpr int kSecondaryHeight = 320;

// Both classes' record: CS_DBLCLKS alone, and the hot-track system colour
// (COLOR_HOTLIGHT, 26) plus one as the background brush.
constexpr UINT kClassStyle = 8;
constexpr int kBackgroundColour = 26;
constexpr UINT_PTR kBackgroundBrush = 27;

constexpr char kProgram[] = "korvel.exe";
constexpr char kIconFile[] = "korvel.ico";
constexpr int kIconSide = 32;
// The dialog's path buffer: a path fits with room for its zero.
constexpr size_t kPathBuffer = 200;

}  // namespace facts
