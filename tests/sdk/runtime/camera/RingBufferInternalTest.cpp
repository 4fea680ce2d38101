/*
 * Checks the ring of platform handles against a fake platform whose create, copy and release
 * functions record each call. configure builds one entry per slot through create, addHandle copies
 * a source handle into the next entry in turn, starting at entry zero, and lookups by id or for
 * the latest answer from what was copied. Each Platform is declared before its ring and so
 * outlives it, since the lambdas point back into it and release runs when the ring is destroyed.
 */
#include "sdk/runtime/camera/RingBufferInternal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Handle;

// Platform storage for one entry: remembers which create call made it and what was copied in.
class TestHandle : public Handle {
public:
    // createdAs is the create counter at the time, or -1 for a source made by add, so a handle the
    // ring returns tells which entry it is.
    explicit TestHandle(int createdAs) : Handle(nullptr), createdAs(createdAs) {}
    int createdAs;
    unsigned long content = 0;
};

// Records every call the ring makes into the platform.
struct Platform {
    // Counts the handles create has made and is the createdAs of the next one.
    int created = 0;
    std::vector<int> released;
    bool failCreate = false;

    RingBufferInternal::CreateFunction create() {
        return [this]() -> std::unique_ptr<Handle> {
            // With failCreate set, the second create call, made while created is 1, yields
            // nothing, so exactly one entry, createdAs 0, exists when the ring gives up.
            if (failCreate && created == 1) {
                return nullptr;
            }
            return std::make_unique<TestHandle>(created++);
        };
    }
    static RingBufferInternal::CopyFunction copy() {
        // Only content is copied: createdAs stays with the entry, so after several writes each
        // entry still shows its place.
        return [](Handle& target, Handle& source) {
            static_cast<TestHandle&>(target).content = static_cast<TestHandle&>(source).content;
        };
    }
    RingBufferInternal::ReleaseFunction release() {
        // Records createdAs, so both which entries were released and their order can be checked.
        return [this](Handle& handle) { released.push_back(static_cast<TestHandle&>(handle).createdAs); };
    }
};

// content is the id times 100, so the copy an entry holds can be told apart from the entry itself,
// e.g. id 13 gives 1300.
void add(RingBufferInternal& ring, unsigned long id) {
    TestHandle source(-1);
    source.content = id * 100;
    ring.addHandle(id, source);
}

const TestHandle* asTest(Handle* handle) {
    return static_cast<const TestHandle*>(handle);
}

// Writes go round the entries 0, 1, 2, 0: ids 10, 11 and 12 fill the three, 13 lands in entry 0,
// and 10 is no longer found.
TEST(RingBufferInternal, RingOfThreeFedTenToThirteenHoldsThirteenElevenTwelve) {
    Platform platform;
    RingBufferInternal ring(3);
    ring.configure(platform.create(), Platform::copy(), platform.release());
    for (unsigned long id = 10; id <= 13; ++id) {
        add(ring, id);
    }

    // Entries in creation order 0, 1, 2 hold 13, 11, 12.
    ASSERT_NE(ring.getHandle(13), nullptr);
    EXPECT_EQ(asTest(ring.getHandle(13))->createdAs, 0);
    EXPECT_EQ(asTest(ring.getHandle(11))->createdAs, 1);
    EXPECT_EQ(asTest(ring.getHandle(12))->createdAs, 2);
    EXPECT_EQ(asTest(ring.getHandle(13))->content, 1300u);
    EXPECT_EQ(ring.getLatestHandle(), ring.getHandle(13));
    EXPECT_EQ(ring.getHandle(10), nullptr) << "overwritten";
}

// The second 5 goes to entry 1 and becomes the latest, yet the lookup by id answers entry 0, the
// first match.
TEST(RingBufferInternal, FirstWriteGoesToEntryZeroAndRepeatedIdsFindTheLowestEntry) {
    Platform platform;
    RingBufferInternal ring(3);
    ring.configure(platform.create(), Platform::copy(), platform.release());
    EXPECT_EQ(ring.getLatestHandle(), nullptr);
    add(ring, 5);
    EXPECT_EQ(asTest(ring.getLatestHandle())->createdAs, 0);
    add(ring, 5);
    EXPECT_EQ(asTest(ring.getLatestHandle())->createdAs, 1);
    EXPECT_EQ(asTest(ring.getHandle(5))->createdAs, 0);
}

class RingBufferInternalMissingFunction : public testing::TestWithParam<int> {};

// The parameter picks which of the three functions is null; with any one missing, no entry may be
// made and none released.
TEST_P(RingBufferInternalMissingFunction, StaysUnconfiguredAndCreatesNothing) {
    Platform platform;
    {
        RingBufferInternal ring(2);
        ring.configure(GetParam() == 0 ? nullptr : platform.create(), GetParam() == 1 ? nullptr : Platform::copy(),
                       GetParam() == 2 ? nullptr : platform.release());
        EXPECT_FALSE(ring.isConfigured());
        add(ring, 1);
        EXPECT_EQ(ring.getHandle(1), nullptr);
        EXPECT_EQ(ring.getLatestHandle(), nullptr);
    }
    EXPECT_EQ(platform.created, 0);
    EXPECT_TRUE(platform.released.empty());
}

INSTANTIATE_TEST_SUITE_P(CreateCopyRelease, RingBufferInternalMissingFunction, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Create" : info.param == 1 ? "Copy" : "Release");
                         });

// Both entries made by configure are released when the ring goes out of scope, entry 0 first.
TEST(RingBufferInternal, DestructionReleasesEveryEntryOnceInEntryOrder) {
    Platform platform;
    {
        RingBufferInternal ring(2);
        ring.configure(platform.create(), Platform::copy(), platform.release());
    }
    EXPECT_EQ(platform.released, (std::vector<int>{0, 1}));
}

TEST(RingBufferInternal, CreateThatYieldsNothingLeavesTheRingUnconfigured) {
    Platform platform;
    platform.failCreate = true;
    {
        RingBufferInternal ring(3);
        ring.configure(platform.create(), Platform::copy(), platform.release());
        EXPECT_FALSE(ring.isConfigured());
        add(ring, 1);
        EXPECT_EQ(ring.getLatestHandle(), nullptr);
    }
    // The failed create left one entry, and destruction still releases it.
    EXPECT_EQ(platform.released, (std::vector<int>{0})) << "the entry made before the failure is released";
}

// With no entries, add has nowhere to write and both lookups answer null.
TEST(RingBufferInternal, CapacityZeroIgnoresWrites) {
    Platform platform;
    RingBufferInternal ring(0);
    ring.configure(platform.create(), Platform::copy(), platform.release());
    add(ring, 1);
    EXPECT_EQ(ring.getHandle(1), nullptr);
    EXPECT_EQ(ring.getLatestHandle(), nullptr);
}

}  // namespace
}  // namespace ovrix::universal_sdk
