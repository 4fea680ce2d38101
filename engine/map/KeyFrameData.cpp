/*
 * Builds, resets and records the shared keyframe payload. The constructor gives both pyramids four
 * levels. clear() resets every value field from one static default instance but keeps allocated
 * storage: images keep their blocks, gradient pairs move to the spare list, and feature points
 * that no one else holds move to the spare feature list. Writing records only the durable fields
 * and strips the image from every level record but the first. Reading takes those fields back and
 * pads the level list to four.
 */
#include "engine/map/KeyFrameData.h"

#include "common/core/SoleHolder.h"

#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"

namespace keldra {

// Both pyramids start with kPyramidLevels default levels, because every level accessor indexes 0
// to 3 unchecked.
KeyFrameData::KeyFrameData() : levels(kPyramidLevels), colorInvariantLevels(kPyramidLevels) {}

namespace {

// Resizing first brings a list that a read made longer or shorter back to four. Each level's image
// then keeps its block, and its scale factors and subsampling return to those of a default Level.
void clearLevels(std::vector<Level>& levels) {
    levels.resize(KeyFrameData::kPyramidLevels);
    const Level fresh;
    for (Level& level : levels) {
        level.image.clearKeepingBlock();
        level.scaleFactors = fresh.scaleFactors;
        level.subSampling = fresh.subSampling;
    }
}

}  // namespace

void KeyFrameData::clear() {
    // The defaults, made once: a payload of its own would allocate its level lists.
    static const KeyFrameData fresh;
    camFromWorld = fresh.camFromWorld;
    fixed = fresh.fixed;
    sceneDepthMean = fresh.sceneDepthMean;
    sceneDepthSigma = fresh.sceneDepthSigma;
    sceneDepthMedian = fresh.sceneDepthMedian;
    clearLevels(levels);
    cameraModel = fresh.cameraModel;
    frameId = fresh.frameId;
    interestPoints.clear();
    descriptors.clearKeepingBlock();
    lut.clear();
    // This must run before the next detection refills featurePoints, since it empties that list
    // and keeps only the points held solely here.
    keepUnsharedFeaturePoints();
    depth.clearKeepingBlock();
    depthConfidence.clearKeepingBlock();
    colorImage.clearKeepingBlock();
    clearLevels(colorInvariantLevels);
    laplacianVariance = fresh.laplacianVariance;
    // Gradient pairs are moved to the spares rather than freed, so their pixel blocks survive for
    // the next computation.
    for (std::pair<Layer<short>, Layer<short>>& gradients : gradientLevels) {
        spareGradientLevels.push_back(std::move(gradients));
    }
    gradientLevels.clear();
    frameScale = fresh.frameScale;
    resolutionScale = fresh.resolutionScale;
    externalPoseSet = fresh.externalPoseSet;
    externalPose = fresh.externalPose;
    timestamp = fresh.timestamp;
    timestampTimescale = fresh.timestampTimescale;
    cameraFrameId = fresh.cameraFrameId;
    deviceId = fresh.deviceId;
    cameraType = fresh.cameraType;
}

// A point that another holder still shares stays with that holder. Its slot here is simply dropped
// by the clear below, so the spare list only ever gets points that no one else can see change.
void KeyFrameData::keepUnsharedFeaturePoints() {
    for (std::shared_ptr<FeaturePoint>& point : featurePoints) {
        if (ovrix::common_code::isSoleHolder(point)) {
            spareFeaturePoints.push_back(std::move(point));
        }
    }
    featurePoints.clear();
}

void KeyFrameData::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["camFromWorld"] = Variant(camFromWorld);
    composite["fixed"] = Variant(fixed);
    composite["sceneDepthMean"] = Variant(sceneDepthMean);
    composite["sceneDepthSigma"] = Variant(sceneDepthSigma);
    composite["sceneDepthMedian"] = Variant(sceneDepthMedian);
    // The whole pyramid is converted first, and then the images of levels 1 and up are removed.
    // Only level 0's image is written, and the other levels derive from it.
    Variant& levelRecords = composite["levels"];
    Variant::Convert<std::vector<Level>>::VfromT(levels, levelRecords, cache);
    removeLevelImages(levelRecords.asArray());
    composite["cameraModel"].copyFrom(cameraModel, cache);
    composite["frameId"] = Variant(frameId);
}

void KeyFrameData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "camFromWorld", camFromWorld, cache);
    takeMember(composite, "fixed", fixed, cache);
    takeMember(composite, "sceneDepthMean", sceneDepthMean, cache);
    takeMember(composite, "sceneDepthSigma", sceneDepthSigma, cache);
    takeMember(composite, "sceneDepthMedian", sceneDepthMedian, cache);
    takeMember(composite, "levels", levels, cache);
    // Every operation reaches levels 0 to 3 unchecked.
    while (levels.size() < static_cast<std::size_t>(kPyramidLevels)) {
        levels.emplace_back();
        // Only a padded level at index 0 keeps the default subsampling. For example, a stored list
        // of two levels gets levels 2 and 3 appended with Half.
        if (levels.size() > 1) {
            levels.back().subSampling = SubSampling::Half;
        }
    }
    takeMember(composite, "cameraModel", cameraModel, cache);
    takeMember(composite, "frameId", frameId, cache);
}

// The loop starts at 1, so record 0 keeps its "im". Records that are not composites are left as
// they are.
void KeyFrameData::removeLevelImages(std::vector<Variant>& levelRecords) const {
    for (std::size_t i = 1; i < levelRecords.size(); ++i) {
        if (levelRecords[i].getType() == Variant::Composite) {
            levelRecords[i].asComposite().erase("im");
        }
    }
}

}  // namespace keldra
