// The entry point of every test executable: GoogleTest's own, plus one exit status. When
// OVRIX_SKIP_EXIT_CODE is set (CTest sets it) and no case failed but some were skipped (a
// comparison library or tool this machine lacks), the run exits with that status, so CTest
// reports the suite as skipped instead of passed.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const char* skipExitCode = std::getenv("OVRIX_SKIP_EXIT_CODE");
    if (result == 0 && skipExitCode != nullptr && testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return std::atoi(skipExitCode);
    }
    return result;
}
