#include "engine/image_tracking/TrackerBase.h"

namespace keldra {

TrackerBase::TrackerBase(TrackerType type, std::int64_t datasetId) : trackerType(type), datasetId(datasetId) {}

TrackerBase::~TrackerBase() = default;

void TrackerBase::updateAlignmentPose(const TooN::SE3<float>&) {}

void TrackerBase::registerMapInfoCallback(std::function<void(CachedMapInfo&)>) {}

void TrackerBase::prepareForNextFrame(const Layer<unsigned char>&) {}

void TrackerBase::pauseRender() {}

void TrackerBase::resumeRender() {}

void TrackerBase::getPointCloud(std::vector<PointXYZ>&) {}

void TrackerBase::getMeasuredPointCloud(MeasuredPointCloud&) {}

}  // namespace keldra
