// The core's entry points do no work yet: they leave the caller's errno as it was.
#include <cerrno>

#include <gtest/gtest.h>

#include "entry_points.h"

namespace {

TEST(CoreEntryPoints, LeaveErrnoAsTheyFoundIt) {
    constexpr int kUntouched = 31337;
    for (const coretest::EntryPoint& entry : coretest::kEntryPoints) {
        SCOPED_TRACE(entry.name);
        errno = kUntouched;
        entry.call();
        const int after = errno;  // read before any test macro can disturb it
        EXPECT_EQ(after, kUntouched);
    }
}

}  // namespace
