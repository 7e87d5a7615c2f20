// main() of test programs that CTest runs with a filter of its own choosing:
// GoogleTest's, except that a run whose filter matches no test fails. A
// renamed suite would otherwise turn green with nothing run.

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (result == 0 && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test ran: the filter matches none\n");
        return 1;
    }
    return result;
}
