#include "engine/recognition/BriskFeatureDetector.h"

#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/recognition/BriskScaleSpace.h"

#include <climits>
#include <cstdint>

namespace rororiRodorazi {

BriskFeatureDetector::BriskFeatureDetector(int threshold, int octaves, float pyramidSelector)
    : detectionThreshold(threshold), octaveCount(octaves), selector(pyramidSelector) {}

BriskFeatureDetector::~BriskFeatureDetector() = default;

void BriskFeatureDetector::detect(const keldra::BaseLayer<unsigned char>& image,
                                  std::vector<keldra::InterestPoint>& keypoints,
                                  const keldra::BaseLayer<unsigned char>& mask) const {
    detectImpl(image, keypoints, mask);
}

void BriskFeatureDetector::detectImpl(const keldra::BaseLayer<unsigned char>& image,
                                      std::vector<keldra::InterestPoint>& keypoints,
                                      const keldra::BaseLayer<unsigned char>& mask) const {
    // The pyramid kernels count an image's pixels in an int.
    if (image.width > 0 && image.height > INT_MAX / image.width) {
        keypoints.clear();
        return;
    }
    // One working scale space per thread, rebuilt in place for every call as if it were new.
    thread_local BriskScaleSpace scaleSpace;
    scaleSpace.reset(static_cast<std::uint8_t>(octaveCount));
    scaleSpace.constructPyramid(image, static_cast<std::uint8_t>(detectionThreshold));
    scaleSpace.getKeypoints(keypoints, mask);
}

}  // namespace rororiRodorazi
