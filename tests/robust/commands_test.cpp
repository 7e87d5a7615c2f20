// Commands and other messages posted to the main window from outside, as any
// other program can: whatever the notification code and lParam hold, the
// identifiers with an action act and all others do nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "robust.h"
#include "scenario.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

// What a command with an action does.
enum class Action { Exit, Dialog, Notice };

std::vector<HWND> Sorted(std::vector<HWND> windows) {
    std::sort(windows.begin(), windows.end());
    return windows;
}

// The program's top-level windows by class, for a message that says which.
std::vector<std::string> Classes(const std::vector<HWND>& windows) {
    std::vector<std::string> out;
    for (HWND w : windows) {
        out.push_back(ClassOf(w));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Commands, EveryIdentifierWithoutActionDoesNothingAmidAStorm) {
    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    // Counted once start-up has been handled to its end: counted straight
    // after the main window showed, under load, one top-level window more was
    // there after the storm than before, though no command makes one.
    ASSERT_TRUE(Quiet(k));
    std::vector<HWND> before = Sorted(Windows(k.pid()));
    RECT client = {};
    GetClientRect(k.main, &client);
    std::mt19937 rng(0x4b4f52);

    // Posted in batches that the queue holds with room to spare; each batch is
    // handled before the next is posted.
    constexpr unsigned kBatch = 2000;
    unsigned posted = 0;
    for (unsigned id = 0; id <= 0xffff; ++id) {
        if (Acts(static_cast<WORD>(id))) {
            continue;
        }
        ASSERT_TRUE(Command(k, static_cast<WORD>(id), static_cast<WORD>(rng()),
                            static_cast<LPARAM>(rng())));
        ASSERT_TRUE(PostStormMessage(k, client, rng));
        if (++posted % kBatch == 0) {
            ASSERT_TRUE(Quiet(k)) << "after identifier " << id;
        }
    }
    ASSERT_TRUE(Quiet(k));

    std::vector<HWND> after = Sorted(Windows(k.pid()));
    EXPECT_EQ(after, before) << "no window made or destroyed: "
                             << ::testing::PrintToString(Classes(after)) << " after, "
                             << ::testing::PrintToString(Classes(before)) << " before";
    EXPECT_TRUE(IsWindowVisible(k.main));
    EXPECT_TRUE(IsWindowEnabled(k.main));
    EXPECT_FALSE(IsWindowVisible(k.secondary));
    probe::InspectReply report = {};
    ASSERT_TRUE(Inspect(k, report));
    EXPECT_EQ(report.menu.count, 2);
    EXPECT_EQ(report.menu.popups[0].count, 7);
    EXPECT_EQ(report.menu.popups[1].count, 7);
    EXPECT_TRUE(ExitsWithZero(k));
}

// Notification codes and lParam values a command can arrive with: none, an
// accelerator's, control notifications, window handles and noise.
struct Carried {
    WORD code;
    enum { Zero, MainWindow, Secondary, AllOnes, Random } lParam;
};

const Carried kCarried[] = {
    {0, Carried::Zero},           {1, Carried::Zero},         {BN_CLICKED, Carried::MainWindow},
    {EN_CHANGE, Carried::Random}, {0xffff, Carried::AllOnes}, {0x8000, Carried::Secondary},
    {0x1234, Carried::Random},
};

LPARAM Make(const Carried& c, const Korvel& k, std::mt19937& rng) {
    switch (c.lParam) {
        case Carried::MainWindow:
            return reinterpret_cast<LPARAM>(k.main);
        case Carried::Secondary:
            return reinterpret_cast<LPARAM>(k.secondary);
        case Carried::AllOnes:
            return -1;
        case Carried::Random:
            return static_cast<LPARAM>(rng());
        case Carried::Zero:
            break;
    }
    return 0;
}

struct ActingCase {
    WORD id;
    Action action;
};

void PrintTo(const ActingCase& c, std::ostream* os) {
    *os << "id " << c.id;
}

class ActingCommand : public ::testing::TestWithParam<ActingCase> {};

// One post for each way of carrying the identifier: each opens exactly one
// window of its kind, which is closed before the next.
TEST_P(ActingCommand, ActsOnceWhateverTheHighWordAndLParamHold) {
    const ActingCase& c = GetParam();
    std::mt19937 rng(c.id);
    if (c.action == Action::Exit) {
        for (const Carried& carried : kCarried) {
            TempDir dir;
            Korvel k;
            ASSERT_TRUE(Start(k, dir.path));
            ASSERT_TRUE(Command(k, c.id, carried.code, Make(carried, k, rng)));
            EXPECT_EQ(WaitExit(k), 0u) << "code " << carried.code;
        }
        return;
    }

    TempDir dir;
    Korvel k;
    ASSERT_TRUE(Start(k, dir.path));
    for (const Carried& carried : kCarried) {
        SCOPED_TRACE(::testing::Message() << "code " << carried.code);
        ASSERT_TRUE(Command(k, c.id, carried.code, Make(carried, k, rng)));
        if (c.action == Action::Dialog) {
            HWND dialog = WaitFileDialog(k);
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(Press(dialog, IDCANCEL));
            ASSERT_TRUE(WaitGone(dialog));
            ASSERT_TRUE(FailedBox(k));
        } else {
            HWND box = WaitNewDialog(k.pid());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(ReadMessageBox(box).text, kNoticeText);
            ASSERT_TRUE(Press(box, IDOK));
            ASSERT_TRUE(WaitGone(box));
        }
        ASSERT_TRUE(Quiet(k)) << "exactly one window opened";
    }
    EXPECT_TRUE(ExitsWithZero(k));
}

std::string ActingName(const ::testing::TestParamInfo<ActingCase>& info) {
    return "Id" + std::to_string(info.param.id);
}

INSTANTIATE_TEST_SUITE_P(Commands,
                         ActingCommand,
                         ::testing::Values(ActingCase{kExit, Action::Exit},
                                           ActingCase{kLoad, Action::Dialog},
                                           ActingCase{kGpuSettings, Action::Notice},
                                           ActingCase{kMemorySettings, Action::Notice},
                                           ActingCase{kInputSettings, Action::Notice},
                                           ActingCase{kMediaConSettings, Action::Notice},
                                           ActingCase{kJaguarSettings, Action::Notice}),
                         ActingName);

}  // namespace
