#pragma once

#include "engine/foundation/FoundationFwd.h"

#include <vector>

namespace rororiRodorazi {

// BRISK keypoints of an 8-bit grey image: maxima of the OAST 9_16 corner score across an
// octave pyramid, refined in position and scale (see BriskScaleSpace). Keypoint sizes are
// 10 x the keypoint's scale.
//
// The detector holds only its parameters, and detect is const: several threads may detect with
// one detector at once. Each thread keeps the working pyramid of its last call (images, score
// caches, corner lists) and rebuilds it in place for the next, so frame after frame of one size
// allocates nothing but what the caller's keypoint list needs to grow.
class BriskFeatureDetector {
public:
    // Threshold and octave count are used as 8-bit values (296 acts as 40). Every pyramid
    // selector builds the same pyramid of octaves and intra-octaves.
    BriskFeatureDetector(int threshold, int octaves, float pyramidSelector);
    virtual ~BriskFeatureDetector();

    // Replaces `keypoints` with the keypoints of `image`, a one-channel view (its rows may be
    // padded). Another channel count gives no keypoints. `mask` drops candidates at whose
    // position it holds a byte from 32 to 223; a mask whose stride x height x channels is 0 is
    // not used, and positions outside its width x height keep their candidates.
    void detect(const keldra::BaseLayer<unsigned char>& image, std::vector<keldra::InterestPoint>& keypoints,
                const keldra::BaseLayer<unsigned char>& mask) const;

    int threshold() const { return detectionThreshold; }
    int octaves() const { return octaveCount; }
    float pyramidSelector() const { return selector; }

protected:
    virtual void detectImpl(const keldra::BaseLayer<unsigned char>& image,
                            std::vector<keldra::InterestPoint>& keypoints,
                            const keldra::BaseLayer<unsigned char>& mask) const;

private:
    int detectionThreshold;
    int octaveCount;
    float selector;
};

}  // namespace rororiRodorazi
