#include "sdk/tracking/targets/ImageTargetRelations.h"

#include "sdk/tracking/targets/RenderingMatrices.h"
#include "sdk/tracking/targets/Truncation.h"

#include <cmath>
#include <iterator>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

namespace {

// Room for the pairs of a few targets tracked together.
constexpr std::size_t kReservedDistanceEntries = 10;

template <typename T>
SharedImageTargetValueEntry<T>* findEntry(std::vector<SharedImageTargetValueEntry<T>>& entries,
                                          const ImageTargetInternal& a, const ImageTargetInternal& b) {
    for (SharedImageTargetValueEntry<T>& entry : entries) {
        if (entry.firstUniqueId == a.getUniqueId() && entry.secondUniqueId == b.getUniqueId() &&
            entry.firstTargetName == a.getName() && entry.secondTargetName == b.getName()) {
            return &entry;
        }
    }
    return nullptr;
}

// Whether the pair's value is to be reported: a pair seen for the first time is, and so is one
// whose value `changed` from the last one reported, which it then replaces.
template <typename T, typename Changed>
bool recordChange(std::vector<SharedImageTargetValueEntry<T>>& entries, const ImageTargetInternal& a,
                  const ImageTargetInternal& b, const T& value, Changed changed) {
    SharedImageTargetValueEntry<T>* entry = findEntry(entries, a, b);
    if (entry == nullptr) {
        entries.push_back({a.getName(), b.getName(), a.getUniqueId(), b.getUniqueId(), value});
        return true;
    }
    if (!changed(entry->value, value)) {
        return false;
    }
    entry->value = value;
    return true;
}

// Every unordered pair once, the earlier target of the list first.
template <typename Visit>
void forEachPair(std::list<ImageTargetInternal>& targets, Visit visit) {
    for (auto a = targets.begin(); a != targets.end(); ++a) {
        for (auto b = std::next(a); b != targets.end(); ++b) {
            visit(*a, *b);
        }
    }
}

// The physical length a target's translation is measured in: the height, times the whole
// number of times the width holds the height when that is 2 or more.
double scaleOf(const ImageTargetInternal& target) {
    const double height = target.getPhysicalTargetHeight();
    const ovrix::sdk::Size<int> size = target.getTargetSize();
    if (size.width <= 0 || size.height <= 0) {
        return height;
    }
    const int quotient = size.width / size.height;
    return quotient >= 2 ? height * quotient : height;
}

float positiveAngle(float degrees) {
    return degrees < 0.0f ? degrees + 360.0f : degrees;
}

}  // namespace

ImageTargetRelations::ImageTargetRelations() {
    distanceEntries.reserve(kReservedDistanceEntries);
}

void ImageTargetRelations::calculateDistancesBetweenTargets(std::list<ImageTargetInternal>& trackedTargets,
                                                            unsigned int threshold) {
    forEachPair(trackedTargets, [&](ImageTargetInternal& a, ImageTargetInternal& b) {
        float distance = getRealWorldDistanceBetweenTargets(a, b);
        if (!std::isfinite(distance)) {
            distance = -1.0f;  // a pose the distance cannot be measured in: no distance
        }
        // Slow drift is reported once it has added up past the threshold.
        const auto changed = [threshold](float stored, float current) {
            return truncatedMagnitude(static_cast<double>(stored) - current) > threshold;
        };
        if (recordChange(distanceEntries, a, b, distance, changed)) {
            const int whole = truncatedToInt(distance);
            a.distanceToTargetChanged(whole, a, b);
            b.distanceToTargetChanged(whole, b, a);
        }
    });
}

void ImageTargetRelations::calculateRotationBetweenTargets(std::list<ImageTargetInternal>& trackedTargets,
                                                           float threshold) {
    forEachPair(trackedTargets, [&](ImageTargetInternal& a, ImageTargetInternal& b) {
        const std::array<float, 3> rotation = getRotationBetweenTargets(a, b);
        const auto changed = [this, threshold](const std::array<float, 3>& stored, const std::array<float, 3>& current) {
            return compareRotationOffsets(stored, current, threshold);
        };
        if (recordChange(rotationEntries, a, b, rotation, changed)) {
            a.rotationToTargetChanged(rotation, a, b);
            b.rotationToTargetChanged(rotation, b, a);
        }
    });
}

void ImageTargetRelations::calculateTranslationBetweenTargets(std::list<ImageTargetInternal>& trackedTargets,
                                                              float threshold) {
    forEachPair(trackedTargets, [&](ImageTargetInternal& a, ImageTargetInternal& b) {
        const std::array<float, 3> translation = getTranslationBetweenTargets(a, b);
        const auto changed = [threshold](const std::array<float, 3>& stored, const std::array<float, 3>& current) {
            return std::fabs(stored[0] - current[0]) >= threshold || std::fabs(stored[1] - current[1]) >= threshold ||
                   std::fabs(stored[2] - current[2]) >= threshold;
        };
        if (recordChange(translationEntries, a, b, translation, changed)) {
            a.translationToTargetChanged(translation, a, b);
            b.translationToTargetChanged(translation, b, a);
        }
    });
}

float ImageTargetRelations::getViewSpaceDistanceBetweenTargets(const ImageTargetInternal& a,
                                                               const ImageTargetInternal& b) const {
    if (a.getName() == b.getName() && a.getUniqueId() == b.getUniqueId()) {
        return 0.0f;
    }
    const Matrix4 poseA = a.getViewMatrix() * a.getModelMatrix();
    Matrix4 poseB = b.getViewMatrix() * b.getModelMatrix();
    // Only targets that both have a height can be measured against each other.
    if (a.getPhysicalTargetHeight() > 0 && b.getPhysicalTargetHeight() > 0) {
        const float scale = static_cast<float>(scaleOf(b) / scaleOf(a));
        poseB(0, 3) *= scale;
        poseB(1, 3) *= scale;
        poseB(2, 3) *= scale;
    }
    const float dx = poseA(0, 3) - poseB(0, 3);
    const float dy = poseA(1, 3) - poseB(1, 3);
    const float dz = poseA(2, 3) - poseB(2, 3);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float ImageTargetRelations::getRealWorldDistanceBetweenTargets(const ImageTargetInternal& a,
                                                               const ImageTargetInternal& b) const {
    if (a.getPhysicalTargetHeight() < 1) {
        return -1.0f;
    }
    return getViewSpaceDistanceBetweenTargets(a, b) * static_cast<float>(a.getPhysicalTargetHeight());
}

std::array<float, 3> ImageTargetRelations::getRotationBetweenTargets(const ImageTargetInternal& a,
                                                                     const ImageTargetInternal& b) const {
    // Measured the other way round from an image target's rotation to another.
    const ovrix::sdk::Vector3 angles =
        rotationAnglesInDegrees(ImageTargetInternal::getTransformationBetweenTargets(a, b, false));
    return {-angles.x, -angles.y, -angles.z};
}

std::array<float, 3> ImageTargetRelations::getTranslationBetweenTargets(const ImageTargetInternal& a,
                                                                        const ImageTargetInternal& b) const {
    // Turning the axes by Rx(-90) on the right, for content modelled y up, leaves the
    // translation column as it is.
    const Matrix4 m = ImageTargetInternal::getTransformationBetweenTargets(a, b, false);
    return {m(0, 3), m(1, 3), m(2, 3)};
}

bool ImageTargetRelations::compareRotationOffsets(const std::array<float, 3>& stored,
                                                  const std::array<float, 3>& current, float threshold) const {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (std::fabs(positiveAngle(stored[axis]) - positiveAngle(current[axis])) > threshold) {
            return true;
        }
    }
    return false;
}

}  // namespace ovrix::universal_sdk
