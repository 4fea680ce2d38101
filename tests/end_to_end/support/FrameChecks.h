#pragma once

// Checks of a picture-tracking run's frames that every road to the SDK must pass, over the
// outcomes of its frames: each outcome tells whether the frame's reports recognised, tracked or
// lost the target, the reported and true outlines, the share of the picture in view and whether
// it was wholly in view.

#include "tests/scene/TargetOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ovrix::test {

// The first frame from `from` on where `condition` holds; -1 for none.
template <typename Outcome, typename Condition>
int firstFrom(const std::vector<Outcome>& frames, int from, Condition condition) {
    for (int k = std::max(from, 0); k < static_cast<int>(frames.size()); ++k) {
        if (condition(frames[static_cast<std::size_t>(k)])) {
            return k;
        }
    }
    return -1;
}

// Recognised within 10 frames of the picture coming wholly into view, at first and again after
// it was out of view.
template <typename Outcome>
void expectRecognisedSoonAfterComingWhollyIntoView(const std::vector<Outcome>& frames) {
    const int whole = firstFrom(frames, 0, [](const Outcome& f) { return f.wholeInView; });
    ASSERT_GE(whole, 0);
    const int recognized = firstFrom(frames, 0, [](const Outcome& f) { return f.recognized; });
    ASSERT_GE(recognized, 0) << "never recognised";
    EXPECT_LE(recognized, whole + 10) << "wholly in view from frame " << whole;

    const int out = firstFrom(frames, recognized, [](const Outcome& f) { return f.visibleShare == 0.0; });
    ASSERT_GT(out, recognized);
    const int back = firstFrom(frames, out, [](const Outcome& f) { return f.wholeInView; });
    ASSERT_GT(back, out);
    const int again = firstFrom(frames, out, [](const Outcome& f) { return f.recognized; });
    ASSERT_GE(again, 0) << "not recognised after coming back at frame " << back;
    EXPECT_LE(again, back + 10) << "wholly in view again from frame " << back;
}

// Once recognised, tracked on every frame that shows most of the picture, never recognised again
// while tracked, and lost within 5 frames of leaving the view; nothing reported out of view.
template <typename Outcome>
void expectTrackedWhileMostlyInViewAndLostSoonAfterLeaving(const std::vector<Outcome>& frames) {
    bool known = false;
    int outSince = -1;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        const Outcome& f = frames[static_cast<std::size_t>(k)];
        if (f.recognized) {
            EXPECT_FALSE(known) << "recognised again while tracked, frame " << k;
            known = true;
            continue;
        }
        if (known && f.visibleShare >= 0.6) {
            EXPECT_TRUE(f.tracked) << "frame " << k << ", " << f.visibleShare * 100 << " % in view";
        }
        if (f.lost) {
            EXPECT_TRUE(known) << "lost without being recognised, frame " << k;
            known = false;
        }
        outSince = f.visibleShare == 0.0 ? (outSince < 0 ? k : outSince) : -1;
        if (outSince >= 0) {
            EXPECT_FALSE(f.recognized || f.tracked) << "reported while out of view, frame " << k;
            EXPECT_FALSE(known && k >= outSince + 5) << "not lost 5 frames after leaving at frame " << outSince;
            EXPECT_FALSE(f.lost && k > outSince + 5) << "lost late, frame " << k;
        }
    }
}

// The reported outline's corners lie within 2 pixels of the true ones in the median, within 5 in
// 95 of 100, measured over more than `atLeast` recognised or tracked frames.
template <typename Outcome>
void expectOutlineOnThePicture(const std::vector<Outcome>& frames, std::size_t atLeast) {
    std::vector<double> errors;
    for (const Outcome& f : frames) {
        if (f.recognized || f.tracked) {
            for (const double d : cornerDistances(f.reported, f.truth)) {
                errors.push_back(d);
            }
        }
    }
    ASSERT_GT(errors.size(), 4u * atLeast) << "tracked on too few frames to measure";
    EXPECT_LE(quantile(errors, 0.5), 2.0);
    EXPECT_LE(quantile(errors, 0.95), 5.0);
}

}  // namespace ovrix::test
