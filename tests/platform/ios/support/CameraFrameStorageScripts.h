#pragma once

// Scripts of copies and lookups that both camera-frame storages (Metal and OpenGL ES) run behind
// their texture-copy renderers: ring of five frames, one copy per camera image.

#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace ovrix::test {

// A step of a script: copy the image of `id`, or look `id` up expecting ring frame `frame`
// (-1: nil).
struct Step {
    enum Kind { Copy, Lookup } kind;
    std::int64_t id;
    int frame = 0;
};

inline Step copy(std::int64_t id) { return Step{Step::Copy, id, 0}; }
inline Step lookup(std::int64_t id, int frame) { return Step{Step::Lookup, id, frame}; }

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    std::int64_t lastValidFrameId;
};

inline std::vector<Step> copiesWithLookups(std::int64_t first, std::int64_t last) {
    std::vector<Step> steps;
    for (std::int64_t id = first; id <= last; ++id) {
        steps.push_back(copy(id));
        steps.push_back(lookup(id, static_cast<int>((id - 1) % 5)));
    }
    return steps;
}

inline std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The scripts both storages run, with the ring frame each lookup must give.
inline std::vector<ScriptCase> storageScriptCases() {
    return {
        {"ids 1 to 6 with a lookup after each", copiesWithLookups(1, 6), 2},
        {"-1 right after the first copy", {copy(1), lookup(-1, 0)}, 1},
        {"copies without lookups map to the presentable frame",
         {copy(1), copy(2), copy(3), lookup(1, 0), lookup(2, 0), lookup(3, 0)},
         1},
        {"an old id after id 7 with lookups throughout", join(copiesWithLookups(1, 7), {lookup(1, 3)}), 3},
        {"an old id after id 7 when 6 and 7 came without lookups",
         join(copiesWithLookups(1, 5), {copy(6), copy(7), lookup(1, 2), lookup(7, 0)}),
         3},
        {"a gap in the ids leaves nothing older behind",
         join(copiesWithLookups(1, 5), {copy(12), lookup(12, 0), lookup(5, 0), lookup(1, 0)}),
         12},
        {"an unknown id before the map is full", join(copiesWithLookups(1, 2), {lookup(99, 0)}), 1},
        {"nothing copied yet", {lookup(1, -1), lookup(0, -1)}, 0},
    };
}

// Ring index of `frame` in the storage, -1 for nil or a frame not in the ring.
inline int ringIndexOf(const OXCameraFrameStorage& storage, const std::shared_ptr<OXCameraFrame>& frame) {
    const auto frames = storage.cameraFrames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frame && frames[i] == frame) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs the script on a freshly set-up storage, `copyImage` copying one image through its
// renderer, and checks every lookup, the oldest kept id and that no id five or more older than
// the newest stays.
inline void expectStorageScript(const ScriptCase& script, OXCameraFrameStorage& storage,
                                const std::function<void(std::int64_t)>& copyImage) {
    SCOPED_TRACE(script.name);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        if (step.kind == Step::Copy) {
            copyImage(step.id);
        } else {
            EXPECT_EQ(ringIndexOf(storage, storage.cameraFrameForId(step.id)), step.frame)
                << "step " << i << ": lookup of " << step.id;
        }
    }
    EXPECT_EQ(storage.lastValidFrameId(), script.lastValidFrameId);
    const auto map = storage.presentableTextureIdToFrameId();
    ASSERT_LE(map.size(), 5u);
    if (!map.empty()) {
        EXPECT_EQ(map.front().first, storage.lastValidFrameId());
        EXPECT_GT(map.front().first, map.back().first - 5) << "ids 5 or more older than the newest stay";
    }
}

}  // namespace ovrix::test
