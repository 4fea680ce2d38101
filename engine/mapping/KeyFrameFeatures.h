#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

namespace keldra {

class KeyFrame;

// Which interest point of a keyframe a measurement was made from, so that the mappers can tell
// the features that already carry a map point from those that are free. A measurement made from
// a feature carries the feature's level and its position exactly; one made by the two-view start
// carries the position rounded to whole pixels. The feature taken is the nearest of that level
// within one pixel (the detectors keep features of one level further apart than that).
class KeyFrameFeatures {
public:
    // Indexes the interest points of `keyFrame` that have a descriptor row (the others are never
    // measured); what was indexed before is dropped, the storage kept.
    void index(const KeyFrame& keyFrame);
    // The index of the interest point at `position` on `level`, or -1 when there is none.
    int featureAt(const TooN::Vector<2, float>& position, std::int32_t level) const;
    // Into `near` (replaced), the indexed interest points of levels other than `level` that lie
    // within `radius` pixels of the finer of the two levels from `position`: one corner found
    // again on another pyramid level, which points made from both would make twice. By level,
    // then y, then x.
    void otherLevelsNear(const TooN::Vector<2, float>& position, std::int32_t level, float radius,
                         std::vector<int>& near) const;
    // Level-0 pixels per pixel of the keyframe's pyramid level `level` (the mean of its two
    // scale factors); 1 for a level the keyframe lacks or whose factors are not usable.
    static float levelScale(const KeyFrame& keyFrame, std::int32_t level);

private:
    struct Entry {
        std::int32_t level;
        float y;
        float x;
        std::int32_t index;
    };

    // By level, then y, then x.
    std::vector<Entry> _entries;
    // levelScale of each level of the indexed keyframe, by level.
    std::vector<float> _scales;
};

}  // namespace keldra
