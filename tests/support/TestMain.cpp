// The entry point of every test executable: GoogleTest's own, sharded by whole suites
// (tests/support/SuiteSharding.h), plus one exit status, and the work of a child process a test
// started (OVRIX_TEST_CHILD, tests/support/ChildProcess.h). When OVRIX_SKIP_EXIT_CODE is set
// (CTest sets it) and every case that ran was skipped (a comparison library or tool this machine
// lacks), the run exits with that status, so CTest reports the suite as skipped instead of
// passed. A suite where some cases passed stays passed: marking it skipped would hide what it did
// check; GoogleTest's own output lists its skipped cases.
#include "tests/support/ChildProcess.h"
#include "tests/support/SuiteSharding.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* child = std::getenv("OVRIX_TEST_CHILD")) {
        return ovrix::test::runChildWork(child);
    }
    // No shader disk cache: its writer thread would live until exit (the EGL display stays open
    // for the process), and LeakSanitizer's exit check, which stops every thread, can crash on a
    // thread ending at that moment. Tests also leave no files in the user's cache that way. A
    // setting of the caller's own is kept.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    testing::InitGoogleTest(&argc, argv);
    ovrix::test::shardBySuite();
    const int result = RUN_ALL_TESTS();
    const char* skipExitCode = std::getenv("OVRIX_SKIP_EXIT_CODE");
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (result == 0 && skipExitCode != nullptr && run.skipped_test_count() > 0 &&
        run.successful_test_count() == 0) {
        return std::atoi(skipExitCode);
    }
    return result;
}
