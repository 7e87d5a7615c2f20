// Built for Windows only: the core headers beside <windows.h> in one unit,
// with both GetSystemInfo functions called from it.
#include <windows.h>

#include <gtest/gtest.h>

#include "FlashBIOS.h"
#include "LinkedListInterpreterMediaCon.h"
#include "SysAndThreadManager.h"
#include "entry_points.h"

namespace {

TEST(WindowsHeaders, CoreAndPlatformGetSystemInfoAreBothCallable) {
    korvel::GetSystemInfo();

    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    EXPECT_GT(info.dwPageSize, 0u);
    EXPECT_GT(info.dwNumberOfProcessors, 0u);
}

TEST(WindowsHeaders, CoreEntryPointsLeaveLastErrorAsTheyFoundIt) {
    constexpr DWORD kUntouched = 0x13579BDF;
    for (const coretest::EntryPoint& entry : coretest::kEntryPoints) {
        SCOPED_TRACE(entry.name);
        SetLastError(kUntouched);
        entry.call();
        const DWORD after = GetLastError();
        EXPECT_EQ(after, kUntouched);
    }
}

}  // namespace
