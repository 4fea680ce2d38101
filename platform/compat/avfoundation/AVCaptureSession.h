#pragma once

// A capture session: one camera input and one video data output, configured between
// beginConfiguration and commitConfiguration (the stand-in counts both), started and stopped
// synchronously. While it runs with both, its camera's samples reach the output: in real time at
// the camera's active frame duration from a thread of the session's own, or one by one when the
// capture rig delivers them (ovrix::compat::CaptureRig::setManualDelivery). Its runtime errors
// (scripted with CaptureRig::failSession) are posted as AVCaptureSessionRuntimeErrorNotification
// on the default notification center, with the session as the object and the error under
// AVCaptureSessionErrorKey.
//
// A session released while it runs stops at once: its thread ends, and samples already handed to
// the output's queue arrive there without anybody waiting for them.
//
// Any thread. A session runs only while held by a std::shared_ptr.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr char AVCaptureSessionRuntimeErrorNotification[] = "AVCaptureSessionRuntimeErrorNotification";
inline constexpr char AVCaptureSessionErrorKey[] = "AVCaptureSessionErrorKey";

namespace ovrix::compat {
class CaptureRig;
}

class AVCaptureSession : public virtual NSObject, public std::enable_shared_from_this<AVCaptureSession> {
public:
    AVCaptureSession() = default;
    ~AVCaptureSession() override;

    void beginConfiguration();
    void commitConfiguration();
    // Calls so far.
    std::size_t beginConfigurationCount() const;
    std::size_t commitConfigurationCount() const;

    std::vector<std::shared_ptr<AVCaptureDeviceInput>> inputs() const;
    // NO for nil, for an input while the session has one (one camera per session) and while
    // the rig refuses inputs.
    bool canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const;
    // An input canAddInput refuses raises NSInvalidArgumentException.
    void addInput(const std::shared_ptr<AVCaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<AVCaptureDeviceInput>& input);

    std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> outputs() const;
    // NO for nil, for an output while the session has one and while the rig refuses outputs.
    bool canAddOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output) const;
    // An output canAddOutput refuses raises NSInvalidArgumentException.
    void addOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output);

    // Returns once the session runs (at once when it already does). Not held by a
    // std::shared_ptr: std::logic_error.
    void startRunning();
    // Returns once the session has stopped: no sample of it is made from then on.
    void stopRunning();
    bool isRunning() const;

private:
    friend class ovrix::compat::CaptureRig;

    // Where a sample goes: the camera of the session's input and its output (either nil).
    struct Route {
        std::shared_ptr<AVCaptureDevice> device;
        std::shared_ptr<AVCaptureVideoDataOutput> output;
    };
    // What the session's thread and the session share; the thread holds it after the session.
    struct Sensor;

    Route route() const;
    // Connects the output to the input while the session holds both. Under _mutex.
    void updateConnection();
    static void runSensor(std::shared_ptr<Sensor> sensor, std::weak_ptr<AVCaptureSession> session);

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<AVCaptureDeviceInput>> _inputs;
    std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> _outputs;
    std::size_t _beginCount = 0;
    std::size_t _commitCount = 0;
    bool _running = false;
    std::shared_ptr<Sensor> _sensor;
    std::thread _sensorThread;
};
