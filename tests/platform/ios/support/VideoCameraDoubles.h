#pragma once

// Test doubles of the objects around the capture manager and the video camera: the video camera
// system of a rendering system (with its renderer and data output handler), the video camera's
// delegate and the capture manager's delegate. Each records what it hears in a CaptureEventLog.

#include "platform/ios/camera/capture/OXCameraFrameRenderer.h"
#include "platform/ios/camera/capture/OXCaptureDataOutputHandler.h"
#include "platform/ios/camera/capture/OXCaptureManager.h"
#include "platform/ios/camera/capture/OXCaptureManagerDelegate.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "platform/ios/camera/capture/OXVideoCameraDelegate.h"
#include "platform/ios/camera/capture/OXVideoCameraSystem.h"
#include "tests/platform/ios/support/CaptureEventLog.h"

#include <functional>
#include <memory>
#include <mutex>

namespace ovrix::test {

// Held by the video camera for the system; nothing in the camera calls them.
class IdleFrameRenderer : public OXCameraFrameRenderer {
public:
    bool setupRenderingForSize(CGSize) override { return true; }
    void startCameraFrameRendering() override {}
    void stopCameraFrameRendering() override {}
    void takeDownRendering() override {}
    bool hasCameraFrame() override { return false; }
    bool isCameraFrameRenderingSetup() override { return false; }
    std::shared_ptr<OXCameraFrameStorage> cameraFrameStorage() override { return nullptr; }
};

class IdleDataOutputHandler : public OXCaptureDataOutputHandler {
public:
    void setupDataOutputTextureCache() override {}
    void destroyDataOutputTextureCache() override {}
    void processImageBuffer(const CVPixelBufferRef&, int64_t) override {}
};

// Events "system.willStart", "system.didStart", "system.didPrepare" (the camera's videoSize),
// "system.sample", "system.willStop", "system.didStop".
class RecordingVideoCameraSystem : public OXVideoCameraSystem {
public:
    explicit RecordingVideoCameraSystem(std::shared_ptr<CaptureEventLog> log) : _log(std::move(log)) {}

    std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() override { return renderer; }
    std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() override { return handler; }
    void videoCameraWillStartCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidStartCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer, int64_t frameId,
                                                   CMTime time) override;
    void videoCameraWillStopCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidStopCapturing(OXVideoCamera* videoCamera) override;

    const std::shared_ptr<IdleFrameRenderer> renderer = std::make_shared<IdleFrameRenderer>();
    const std::shared_ptr<IdleDataOutputHandler> handler = std::make_shared<IdleDataOutputHandler>();

private:
    void record(const char* name, OXVideoCamera* videoCamera);

    const std::shared_ptr<CaptureEventLog> _log;
};

// Events "delegate.error", "delegate.size", "delegate.sample" (with the luma hash).
class RecordingVideoCameraDelegate : public OXVideoCameraDelegate {
public:
    using SampleHook = std::function<void(OXVideoCamera& videoCamera, const CVPixelBufferRef& imageBuffer, int64_t frameId)>;

    explicit RecordingVideoCameraDelegate(std::shared_ptr<CaptureEventLog> log) : _log(std::move(log)) {}

    // Runs in every sample call, after the event is recorded.
    void setSampleHook(SampleHook hook);

    void videoCamera(OXVideoCamera* videoCamera, const NSError& error) override;
    void videoCamera(OXVideoCamera* videoCamera, CGSize size) override;
    void videoCamera(OXVideoCamera* videoCamera, const CVPixelBufferRef& imageBuffer, int64_t frameId,
                     CMTime presentationTimestamp) override;
    NSInteger currentInterfaceOrientationForVideoCamera(OXVideoCamera*) override { return 1; }

private:
    const std::shared_ptr<CaptureEventLog> _log;
    std::mutex _hookMutex;
    SampleHook _hook;
};

// Events "manager.size", "manager.sample", "manager.willStart", "manager.didStart",
// "manager.willStop", "manager.didStop", "manager.error".
class RecordingCaptureManagerDelegate : public OXCaptureManagerDelegate {
public:
    explicit RecordingCaptureManagerDelegate(std::shared_ptr<CaptureEventLog> log) : _log(std::move(log)) {}

    void captureManager(OXCaptureManager* captureManager, CGSize bufferSize) override;
    void captureManager(OXCaptureManager* captureManager, const CMSampleBufferRef& sampleBuffer,
                        const std::shared_ptr<AVCaptureConnection>& connection, int64_t frameId) override;
    void captureManagerWillStart(OXCaptureManager*) override { record("manager.willStart"); }
    void captureManagerDidStart(OXCaptureManager*) override { record("manager.didStart"); }
    void captureManagerWillStop(OXCaptureManager*) override { record("manager.willStop"); }
    void captureManagerDidStop(OXCaptureManager*) override { record("manager.didStop"); }
    void captureManager(OXCaptureManager* captureManager, const NSError& error) override;

    // The connection of the last sample.
    std::shared_ptr<AVCaptureConnection> lastConnection() const;

private:
    void record(const char* name);

    const std::shared_ptr<CaptureEventLog> _log;
    mutable std::mutex _mutex;
    std::shared_ptr<AVCaptureConnection> _lastConnection;
};

// An event of a sample's buffer: its lock records now and, when `hashLuma` and its planes are
// reachable, the hash of its luma pixels.
CaptureEvent sampleEvent(const char* name, const CVPixelBufferRef& imageBuffer, int64_t frameId, CMTime time,
                         bool hashLuma);
// An event of an error.
CaptureEvent errorEvent(const char* name, const NSError& error);

}  // namespace ovrix::test
