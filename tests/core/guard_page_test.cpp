// The other core tests rely on the guard page to catch a stray read; this
// proves that it does, and that the probe used here can tell the difference.
#include "guard_page.h"

#include <gtest/gtest.h>

namespace {

TEST(GuardPage, RefusesReadsThatOrdinaryMemoryAllows) {
    coretest::GuardPage guard;
    ASSERT_TRUE(guard.valid());

    const unsigned char ordinary = 0x5A;
    EXPECT_TRUE(coretest::CanRead(&ordinary));
    EXPECT_FALSE(coretest::CanRead(guard.bytes()));
}

}  // namespace
