#pragma once

#include "platform/ios/camera/capture/OXVideoCameraDelegate.h"

#include <cstdint>
#include <functional>

// The video camera's delegate on behalf of the Apple camera module: hands the size report, every
// sample and every runtime error to the module's blocks. The connector may outlive the module
// (the video camera holds it while a call runs): the module's blocks pass its call gate, which it
// closes as it goes.
class OXVideoCameraDelegateConnector : public OXVideoCameraDelegate {
public:
    using ConfigurationHandler = std::function<void(CGSize size)>;
    // (frame id, pixel buffer locked for reading, presentation time in nanoseconds)
    using UpdateHandler = std::function<void(std::int64_t frameId, const CVPixelBufferRef& pixelBuffer,
                                             std::int64_t timestamp)>;
    using ErrorHandler = std::function<void(const NSError& error)>;

    // initWithConfigurationHandler:updateHandler:errorHandler: (the blocks copied)
    OXVideoCameraDelegateConnector(ConfigurationHandler configurationHandler, UpdateHandler updateHandler,
                                   ErrorHandler errorHandler = nullptr);

    // The presentation time in nanoseconds: value · 10^9 / timescale, exact to the nanosecond and
    // clamped to the 64-bit range; 0 for a timescale of 0 or less.
    static std::int64_t nanosecondsFromTime(CMTime time);

    // videoCamera:didEncounterInternalRuntimeError: one line "video camera runtime error: " and the
    // description on standard output, then the error block.
    void videoCamera(OXVideoCamera* videoCamera, const NSError& error) override;
    // videoCamera:didFinishPrepareCapturingToSize:
    void videoCamera(OXVideoCamera* videoCamera, CGSize size) override;
    // videoCamera:didOutputNextCameraImageBuffer:withId:presentationTimestamp:
    void videoCamera(OXVideoCamera* videoCamera, const CVPixelBufferRef& imageBuffer, std::int64_t frameId,
                     CMTime presentationTimestamp) override;
    // Portrait (1).
    NSInteger currentInterfaceOrientationForVideoCamera(OXVideoCamera*) override { return 1; }

private:
    const ConfigurationHandler _configurationHandler;
    const UpdateHandler _updateHandler;
    const ErrorHandler _errorHandler;
};
