#pragma once

#include "engine/foundation/FoundationFwd.h"
#include "engine/geometry/VendelKeypointDetectorConfig.h"

#include <memory>
#include <vector>

namespace keldra {

class VendelKeypointDetectorLayer;

// Corner keypoints of an 8-bit grey image at several scales, spread over the image and held to
// a budget: the keypoints of target images, from which the on-device datasets are made.
//
// Each scale is a VendelKeypointDetectorLayer on a level of a half-size pyramid. Keypoints are
// returned in full-resolution pixels, with size (2R + 1) x 2^level, and carry their response at
// each of the first five scales in `responses`.
//
// A detector keeps the layers and per-layer keypoints of its last detection (the layers keep
// their level images), so they can be inspected until the next detection. Used by one thread at
// a time.
class VendelKeypointDetector {
public:
    // Keeps the configuration's numLayers and maxKeypoints and derives its layer configurations
    // from the built-in layer configuration.
    explicit VendelKeypointDetector(VendelKeypointDetectorConfig config);
    virtual ~VendelKeypointDetector();

    VendelKeypointDetector(const VendelKeypointDetector&) = delete;
    VendelKeypointDetector& operator=(const VendelKeypointDetector&) = delete;

    // Replaces `keypoints` with the keypoints of `image` (one channel, rows read through its
    // stride; the image is not changed) under `config` (null: the detector's own). One layer
    // runs per scale that has a layer configuration, up to numLayers. With `smoothing` every
    // pyramid level is smoothed (Gaussian) before its layer runs. Levels are halved with
    // Image::scaleImage: a level of odd size is resampled by the image library, which must be
    // initialised then.
    //
    // The output lists layer 0's selected keypoints first, then layer 1's, and so on; a keypoint
    // whose full-resolution position an earlier one already has is left out. An image of another
    // channel count, or without pixels, gives no keypoints.
    void getKeypoints(const BaseLayer<unsigned char>& image, std::vector<InterestPoint>& keypoints,
                      const VendelKeypointDetectorConfig* config = nullptr, bool smoothing = false);

    const VendelKeypointDetectorConfig& getConfig() const { return config; }
    // The layers of the last detection, and each layer's selected keypoints in its own pixels.
    const std::vector<std::unique_ptr<VendelKeypointDetectorLayer>>& getLayers() const { return layers; }
    const std::vector<std::vector<InterestPoint>>& getLayerKeypoints() const { return layerKeypoints; }

private:
    VendelKeypointDetectorConfig config;
    std::vector<std::unique_ptr<VendelKeypointDetectorLayer>> layers;
    std::vector<std::vector<InterestPoint>> layerKeypoints;
};

}  // namespace keldra
