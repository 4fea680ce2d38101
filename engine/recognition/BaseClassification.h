#pragma once

#include "common/camera/ColorCameraFrameMetadata.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Size.h"
#include "engine/recognition/ClassifyResult.h"

#include <vector>

namespace keldra {

// The image-target classifier: decides which targets of a dataset a camera frame shows and
// where. Its operations work only on their arguments; one thread uses an instance at a time.
class BaseClassification {
public:
    BaseClassification() = default;
    virtual ~BaseClassification() = default;

    // Whether the planar target of `candidate` is in the frame. The frame's descriptors are
    // matched against the target's (one row per keypoint, 32 or 64 bytes); the nearest matches
    // go through the orientation window, the distance limit (the collection-file threshold for
    // rows wider than 32 bytes, the on-device one otherwise) and the distance-ratio limit, then,
    // when more than three of them lie where the mask is 223 or less, through the mask. When the
    // working image is wider than 320 pixels and more than one target is wanted, only the
    // largest spatial group of matches goes on. A homography and the camera-from-target pose are
    // estimated from the rest (in full-frame pixels: the working image starts at (cropX, cropY)
    // of the frame, and the camera is as large as the working image plus twice that origin); the
    // candidate is accepted when enough of them are inliers and the target's outline, projected
    // into the frame, does not fold over.
    //
    // Keypoints are in pixels of the target (targetSize) and of the working image (imageSize).
    // The mask covers the frame and is read at the keypoint's frame position, truncated; a
    // position outside the mask, or not finite, counts as unmasked; an empty mask (no stride,
    // rows or channels) masks nothing. The recognition configuration's values in force are read
    // at each call.
    //
    // Writes numFrameKeypoints, then numMatches (also into matchCount, which is 0 when the call
    // stops before the matches are counted), the pose as the estimation leaves it and
    // numInliers; a rejected candidate keeps what was written before its rejection. Lists that
    // do not fit (no keypoints, descriptor rows other than keypoints) change nothing.
    static bool verifySpatiallyH(ClassifyResult& candidate, const std::vector<InterestPoint>& targetKeypoints,
                                 const Layer<unsigned char>& targetDescriptors,
                                 const std::vector<InterestPoint>& frameKeypoints,
                                 const Layer<unsigned char>& frameDescriptors, Size targetSize, Size imageSize,
                                 int& matchCount, int cropX, int cropY, const BaseLayer<unsigned char>& maskView,
                                 const ovrix::sdk::ColorCameraFrameMetadata& metadata, int maxTargets);
};

}  // namespace keldra
