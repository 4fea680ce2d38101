/*
 * Tests the tick clock and its adjustable timebase, then the recursive directory maker. The
 * timebase is process-wide state, so after changing it to 125/3 the test must call
 * resetMachTimebase to bring back 1/1 before it returns. Otherwise later tests in the same process
 * would read the changed timebase.
 */
#include "platform/compat/mach/mach_time.h"
#include "platform/compat/posix/mkpath_np.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(MachTime, TicksAreMonotonicAndFollowTheTimebase) {
    mach_timebase_info_data_t info{};
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);

    const uint64_t a = mach_absolute_time();
    const uint64_t b = mach_absolute_time();
    EXPECT_LE(a, b);

    ASSERT_TRUE(ovrix::compat::setMachTimebase(125, 3));
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    // With 125/3 ns per tick, the tick count is about 3/125 of the nanosecond count.
    const uint64_t ticks = mach_absolute_time();
    // Here b was read at 1/1, so it counts nanoseconds. Under 125/3 a later reading shrinks to
    // 3/125 of the nanosecond count: 1,000,000 ns gives 24,000 ticks, so the reading falls below
    // b.
    EXPECT_LT(ticks, b);
    EXPECT_FALSE(ovrix::compat::setMachTimebase(0, 3));
    ovrix::compat::resetMachTimebase();
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
}

TEST(MkpathNp, CreatesParentsAndReportsErrors) {
    std::string root = "/tmp/ovrix-mkpath-XXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    EXPECT_EQ(mkpath_np((root + "/a/b/c").c_str(), 0750), 0);
    struct stat st {};
    ASSERT_EQ(stat((root + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(mkpath_np((root + "/a/b/c/").c_str(), 0750), 0) << "existing, with a trailing slash";

    std::ofstream(root + "/file") << "x";
    // The error number is the return value itself, not -1. It is ENOTDIR both for a file at the
    // full path and for a file used as a parent in the next call.
    EXPECT_EQ(mkpath_np((root + "/file").c_str(), 0750), ENOTDIR);
    EXPECT_EQ(mkpath_np((root + "/file/sub").c_str(), 0750), ENOTDIR);
    EXPECT_EQ(mkpath_np("", 0750), ENOENT);
    std::filesystem::remove_all(root);
}

}  // namespace
