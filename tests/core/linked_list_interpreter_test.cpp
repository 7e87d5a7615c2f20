#include "LinkedListInterpreterMediaCon.h"

#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "guard_page.h"

namespace {

using korvel::CheckAddressingMode;
using korvel::FetchOp;

TEST(FetchOp, IsPlainRecordOfDataThenFOEachPointerWide) {
    static_assert(std::is_standard_layout_v<FetchOp> && std::is_trivial_v<FetchOp>);
    static_assert(std::is_same_v<decltype(FetchOp::data), const char*>);
    static_assert(std::is_same_v<decltype(FetchOp::FO), FetchOp*>);

    EXPECT_EQ(offsetof(FetchOp, data), 0u);
    EXPECT_EQ(offsetof(FetchOp, FO), sizeof(void*));
    EXPECT_EQ(sizeof(FetchOp::data), sizeof(void*));
    EXPECT_EQ(sizeof(FetchOp::FO), sizeof(void*));
    EXPECT_EQ(sizeof(FetchOp), 2 * sizeof(void*));
}

constexpr char kOldText[] = "old";
constexpr char kNewText[] = "new";
constexpr char kThirdText[] = "third";
constexpr char kFirstText[] = "first";
constexpr char kLastText[] = "last";

struct CutOffCase {
    const char* name;
    const char* A;
    const char* data;
};

// A null or not, crossed with a third argument null or not: none of it may
// change what the node ends up holding.
const CutOffCase kCutOffCases[] = {
    {"text A", kNewText, kThirdText},
    {"null A", nullptr, kThirdText},
    {"text A, null third argument", kNewText, nullptr},
    {"null A, null third argument", nullptr, nullptr},
};

TEST(CheckAddressingMode, CutsNodeOffItsSuccessorAndLeavesItHoldingA) {
    for (const CutOffCase& c : kCutOffCases) {
        SCOPED_TRACE(c.name);
        FetchOp last{kLastText, nullptr};
        FetchOp middle{kOldText, &last};
        FetchOp first{kFirstText, &middle};

        CheckAddressingMode(&middle, c.A, c.data);

        EXPECT_EQ(middle.data, c.A);
        EXPECT_EQ(middle.FO, nullptr);
        // Only the given node is written; the list around it keeps its links.
        EXPECT_EQ(first.data, kFirstText);
        EXPECT_EQ(first.FO, &middle);
        EXPECT_EQ(last.data, kLastText);
        EXPECT_EQ(last.FO, nullptr);
    }
}

TEST(CheckAddressingMode, ReadsNeitherTextNorThirdArgumentNorOldNode) {
    coretest::GuardPage guard;
    ASSERT_TRUE(guard.valid());
    const char* unreadable = guard.text();

    // The old text and old link point into the guard page too, so examining
    // the node's previous contents would fault as well.
    FetchOp node{unreadable, static_cast<FetchOp*>(guard.address())};
    CheckAddressingMode(&node, unreadable + 1, unreadable + 2);

    EXPECT_EQ(node.data, unreadable + 1);
    EXPECT_EQ(node.FO, nullptr);
}

}  // namespace
