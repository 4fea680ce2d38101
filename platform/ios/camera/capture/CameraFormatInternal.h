/*
 * Stores a capture format's resolution and frame rate as plain values behind the CameraFormat
 * interface.
 */
#pragma once

#include "common/core/Size.h"
#include "platform/ios/camera/capture/CameraFormat.h"

namespace ovrix::apple {

class CameraFormatInternal : public CameraFormat {
public:
    CameraFormatInternal(sdk::Size<int> resolution, int frameRate);

    bool operator==(const CameraFormat& other) const override;
    bool operator<(const CameraFormat& other) const override;
    bool operator<=(const CameraFormat& other) const override;
    bool operator>(const CameraFormat& other) const override;
    sdk::Size<int> getResolution() const override;
    int getFrameRate() const override;
    void diminishTargetFrameRate(int frameRate) override;

private:
    // Set once by the constructor and never changed.
    sdk::Size<int> _resolution;
    // The only mutable state; diminishTargetFrameRate overwrites it.
    int _frameRate;
};

}  // namespace ovrix::apple
