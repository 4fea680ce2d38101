/*
 * Holds one capture format's resolution and frame rate and compares formats through the
 * CameraFormat interface, so any implementation can be the other side.
 */
#include "platform/ios/camera/capture/CameraFormatInternal.h"

namespace ovrix::apple {

CameraFormatInternal::CameraFormatInternal(sdk::Size<int> resolution, int frameRate)
    : _resolution(resolution), _frameRate(frameRate) {}

bool CameraFormatInternal::operator==(const CameraFormat& other) const {
    return _resolution == other.getResolution() && _frameRate == other.getFrameRate();
}

// With equal resolutions only the rate counts: 1280x720@30 < 1280x720@60 is true.
bool CameraFormatInternal::operator<(const CameraFormat& other) const {
    const sdk::Size<int> theirs = other.getResolution();
    if (_resolution == theirs) {
        return _frameRate < other.getFrameRate();
    }
    // One smaller side is enough: 1280x720 < 960x1280 holds by height, and 960x1280 < 1280x720
    // holds by width.
    return _resolution.width < theirs.width || _resolution.height < theirs.height;
}

bool CameraFormatInternal::operator<=(const CameraFormat& other) const {
    const sdk::Size<int> theirs = other.getResolution();
    if (_resolution == theirs) {
        return _frameRate <= other.getFrameRate();
    }
    // As with operator<, either side being no larger makes this true, so it can hold in both
    // directions for two different resolutions.
    return _resolution.width <= theirs.width || _resolution.height <= theirs.height;
}

bool CameraFormatInternal::operator>(const CameraFormat& other) const {
    const sdk::Size<int> theirs = other.getResolution();
    if (_resolution == theirs) {
        return _frameRate > other.getFrameRate();
    }
    return _resolution.width > theirs.width || _resolution.height > theirs.height;
}

sdk::Size<int> CameraFormatInternal::getResolution() const {
    return _resolution;
}

int CameraFormatInternal::getFrameRate() const {
    return _frameRate;
}

// No check that the new rate is lower: any value replaces the stored one.
void CameraFormatInternal::diminishTargetFrameRate(int frameRate) {
    _frameRate = frameRate;
}

}  // namespace ovrix::apple
