/*
 * Checks that READ_MAGIC_NUMBER gives kNoMagicNumber for a null, an unreadable and a readable
 * buffer, and leaves the readable one's bytes unchanged.
 */
#include "FlashBIOS.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "guard_page.h"

namespace {

TEST(READ_MAGIC_NUMBER, AnswersNoMagicNumberWithoutTouchingTheBuffer) {
    coretest::GuardPage guard;
    ASSERT_TRUE(guard.valid());
    const unsigned char image[] = {0x00, 0xFF, 0x55, 0xAA, 0x7F, 0x80, 0x01, 0xFE};

    struct Case {
        const char* name;
        const unsigned char* buffer;
        std::size_t size;  // bytes compared afterwards; 0 where none can be read
    };
    const Case cases[] = {
        {"null buffer", nullptr, 0},
        {"unreadable buffer", guard.bytes(), 0},
        {"readable image", image, sizeof image},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Size 0 makes an empty range, so neither the null nor the guard page pointer is read
        // here; the image's 8 bytes are copied.
        const std::vector<unsigned char> before(c.buffer, c.buffer + c.size);

        EXPECT_EQ(korvel::READ_MAGIC_NUMBER(c.buffer), korvel::kNoMagicNumber);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), c.buffer));
    }
}

}  // namespace
