#pragma once

#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "sdk/tracking/targets/SharedImageTargetValueEntry.h"

#include <array>
#include <list>
#include <vector>

namespace ovrix::universal_sdk {

// How an image tracker's tracked targets stand to each other: once per tick, after its reports,
// the tracker runs the three computations over its tracked list. Each visits every unordered
// pair (A before B in the list) and reports a pair's value, to A's handler with (v, A, B) and
// then to B's with (v, B, A), when the ordered pair is first seen or its value moved past the
// threshold since it was last reported:
//  - distance (whole millimetres): when the truncated change is above the threshold;
//  - rotation (degrees about x, y and z, each taken in [0, 360) without wrapping around):
//    when one axis changed by more than the threshold;
//  - translation (in A's model units): when one axis changed by the threshold or more.
// The last reported values stay for the tracker's life, so a pair that is lost and tracked
// again is compared with them; a pair whose targets swap places is a new ordered pair.
//
// Lives on the update thread inside the tracker's report; no lock.
class ImageTargetRelations {
public:
    ImageTargetRelations();

    void calculateDistancesBetweenTargets(std::list<ImageTargetInternal>& trackedTargets, unsigned int threshold);
    void calculateRotationBetweenTargets(std::list<ImageTargetInternal>& trackedTargets, float threshold);
    void calculateTranslationBetweenTargets(std::list<ImageTargetInternal>& trackedTargets, float threshold);

    // The distance of B's translation from A's, each taken from view x model; B's scaled to A's
    // physical size first when both targets have a physical height. 0 for the same target
    // (name and unique id).
    float getViewSpaceDistanceBetweenTargets(const ImageTargetInternal& a, const ImageTargetInternal& b) const;
    // The view-space distance in millimetres; -1 when A has no physical height.
    float getRealWorldDistanceBetweenTargets(const ImageTargetInternal& a, const ImageTargetInternal& b) const;
    std::array<float, 3> getRotationBetweenTargets(const ImageTargetInternal& a, const ImageTargetInternal& b) const;
    std::array<float, 3> getTranslationBetweenTargets(const ImageTargetInternal& a, const ImageTargetInternal& b) const;
    // Whether one axis differs by more than `threshold`, negative angles taken plus 360.
    bool compareRotationOffsets(const std::array<float, 3>& stored, const std::array<float, 3>& current,
                                float threshold) const;

    std::vector<SharedImageTargetValueEntry<float>> distanceEntries;
    std::vector<SharedImageTargetValueEntry<std::array<float, 3>>> rotationEntries;
    std::vector<SharedImageTargetValueEntry<std::array<float, 3>>> translationEntries;
};

}  // namespace ovrix::universal_sdk
