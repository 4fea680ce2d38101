#include "engine/map/SDTrackingPoint.h"

namespace keldra {

SDTrackingPoint::SDTrackingPoint(const MapPoint& mapPoint)
    : levelScale(TooN::makeVector(1.0f, 1.0f)),
      referenceCameraCentre(TooN::Zeros),
      normal(TooN::Zeros),
      _mapPoint(mapPoint.getSharedData()) {}

SDTrackingPoint::~SDTrackingPoint() = default;

void SDTrackingPoint::restart(const MapPoint& mapPoint) {
    restartTrackingState();
    verificationPatch.clearKeepingBlock();
    patchPose = TooN::SE3<float>();
    patchLevel = 0;
    usePatchViewpoint = false;
    isKLTTracked = false;
    levelScale = TooN::makeVector(1.0f, 1.0f);
    referenceCameraCentre = TooN::Zeros;
    referenceLevel = 0;
    normal = TooN::Zeros;
    std::lock_guard<std::mutex> lock(_mutex);
    _ownDescriptor.descriptor.clear();
    _ownDescriptor.cameraCentre = TooN::Zeros;
    _ownDescriptor.cameraRotation = TooN::Zeros;
    _ownDescriptor.level = 0;
    _ownDescriptor.orientation = 0.0f;
    _mapPoint = mapPoint.getSharedData();
    _mapPointInitialized = true;
}

void SDTrackingPoint::reserveTrackingStorage(std::size_t descriptorBytes, int patchSide) {
    if (patchSide > 0) {
        verificationPatch.resize(patchSide, patchSide, nullptr, 0, FrameColorSpace::Grey);
        verificationPatch.clearKeepingBlock();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _ownDescriptor.descriptor.reserve(descriptorBytes);
}

TooN::Vector<2, float> SDTrackingPoint::getScaleFactors() const {
    return levelScale;
}

MapPoint SDTrackingPoint::createAssociatedMapPoint() const {
    return MapPoint(_mapPoint.lock());
}

void SDTrackingPoint::addMeasDescriptor(const DescriptorWithWorldPos& descriptor) {
    std::lock_guard<std::mutex> lock(_mutex);
    _measDescriptors.push_back(descriptor);
}

void SDTrackingPoint::setMeasDescriptor(std::size_t index, const DescriptorWithWorldPos& descriptor) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (index < _measDescriptors.size()) {
        _measDescriptors[index] = descriptor;
    } else {
        _measDescriptors.push_back(descriptor);
    }
}

void SDTrackingPoint::keepMeasDescriptors(std::size_t count) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (count < _measDescriptors.size()) {
        _measDescriptors.erase(_measDescriptors.begin() + static_cast<std::ptrdiff_t>(count), _measDescriptors.end());
    }
}

SDTrackingPoint::Locked<const std::vector<DescriptorWithWorldPos>> SDTrackingPoint::measDescriptors() const {
    return {_mutex, _measDescriptors};
}

SDTrackingPoint::Locked<DescriptorWithWorldPos> SDTrackingPoint::ownDescriptor() {
    return {_mutex, _ownDescriptor};
}

SDTrackingPoint::Locked<const DescriptorWithWorldPos> SDTrackingPoint::ownDescriptor() const {
    return {_mutex, _ownDescriptor};
}

}  // namespace keldra
