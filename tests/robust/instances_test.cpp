// Two programs at once: each has its own classes and windows and runs on its
// own; the image one holds is closed to the other.

#include <gtest/gtest.h>

#include "harness.h"
#include "robust.h"
#include "scenario.h"

using namespace facts;
using namespace harness;
using namespace robust;

namespace {

class TwoInstances : public ::testing::TestWithParam<bool> {};

TEST_P(TwoInstances, RunIndependentlyAndTheSecondCannotOpenTheFirstsImage) {
    const bool sameFolder = GetParam();
    TempDir firstDir;
    TempDir secondDir;
    TempDir images;
    std::string image = images.File("image.bin");
    WriteFile(image, "firmware");

    Korvel first;
    Korvel second;
    ASSERT_TRUE(Start(first, firstDir.path));
    ASSERT_TRUE(Start(second, sameFolder ? firstDir.path : secondDir.path));
    ASSERT_NE(first.main, second.main);
    EXPECT_EQ(Windows(first.pid(), kMainClass).size(), 1u);
    EXPECT_EQ(Windows(second.pid(), kMainClass).size(), 1u);
    EXPECT_EQ(Windows(second.pid(), kSecondaryClass).size(), 1u);

    // A notice in the first shows nothing in the second.
    ASSERT_TRUE(Command(first, kGpuSettings));
    HWND notice = WaitNewDialog(first.pid());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(Quiet(second));
    EXPECT_TRUE(IsWindowEnabled(second.main));

    ASSERT_TRUE(Choose(first, image));
    ASSERT_TRUE(WaitAccess(image, Access::SharingViolation));
    ASSERT_TRUE(Choose(second, image));
    EXPECT_TRUE(Quiet(second)) << "the failed open is silent";

    // The first's end frees the file: the second held nothing.
    EXPECT_TRUE(ExitsWithZero(first));
    EXPECT_EQ(TryOpen(image), Access::Free);
    ASSERT_TRUE(Choose(second, image));
    EXPECT_TRUE(WaitAccess(image, Access::SharingViolation)) << "the second goes on";
    EXPECT_TRUE(ExitsWithZero(second));
    EXPECT_EQ(TryOpen(image), Access::Free);
}

std::string FolderName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "SameFolder" : "OwnFolders";
}

INSTANTIATE_TEST_SUITE_P(Instances, TwoInstances, ::testing::Bool(), FolderName);

}  // namespace
