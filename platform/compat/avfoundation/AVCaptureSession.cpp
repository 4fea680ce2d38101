/*
 * Holds at most one camera input and one video data output, links them with a connection, and
 * makes frames while running. Inputs, outputs, counts and the running flag share _mutex.
 * startRunning needs a std::shared_ptr owner and, unless the rig delivers by hand, starts a sensor
 * thread asking the rig for one sample per frame duration until stopRunning or destruction ends
 * it.
 */
#include "platform/compat/avfoundation/AVCaptureSession.h"

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/foundation/NSException.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <utility>

// Shared by the session and its sensor thread, with a mutex of its own so stopping can wake the
// thread without taking _mutex.
struct AVCaptureSession::Sensor {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

AVCaptureSession::~AVCaptureSession() {
    // Ends any sensor thread; when the last reference drops on that thread itself, stopRunning
    // detaches it instead of joining.
    stopRunning();
}

void AVCaptureSession::beginConfiguration() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_beginCount;
}

void AVCaptureSession::commitConfiguration() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_commitCount;
}

std::size_t AVCaptureSession::beginConfigurationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _beginCount;
}

std::size_t AVCaptureSession::commitConfigurationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _commitCount;
}

std::vector<std::shared_ptr<AVCaptureDeviceInput>> AVCaptureSession::inputs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _inputs;
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const {
    // A null input, a rig set to refuse inputs or an input already present all give NO: the
    // session takes one input.
    if (!input || ovrix::compat::CaptureRig::shared().refusesInputs()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _inputs.empty();
}

void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureDeviceInput>& input) {
    if (!canAddInput(input)) {
        NSException::raise(NSInvalidArgumentException, "-[AVCaptureSession addInput:] Cannot add the input");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _inputs.push_back(input);
    updateConnection();
}

void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureDeviceInput>& input) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Removes every copy of the input; one not in the session changes nothing, and removing the
    // last clears the output's connection.
    _inputs.erase(std::remove(_inputs.begin(), _inputs.end(), input), _inputs.end());
    updateConnection();
}

std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> AVCaptureSession::outputs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _outputs;
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output) const {
    if (!output || ovrix::compat::CaptureRig::shared().refusesOutputs()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _outputs.empty();
}

void AVCaptureSession::addOutput(const std::shared_ptr<AVCaptureVideoDataOutput>& output) {
    if (!canAddOutput(output)) {
        NSException::raise(NSInvalidArgumentException, "-[AVCaptureSession addOutput:] Cannot add the output");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _outputs.push_back(output);
    updateConnection();
}

void AVCaptureSession::updateConnection() {
    // Called with _mutex held. An output gets a connection the first time an input is present and
    // loses it when no input is left.
    for (const std::shared_ptr<AVCaptureVideoDataOutput>& output : _outputs) {
        if (_inputs.empty()) {
            output->setConnection(nullptr);
        } else if (output->connections().empty()) {
            output->setConnection(std::shared_ptr<AVCaptureConnection>(new AVCaptureConnection(output)));
        }
    }
}

void AVCaptureSession::startRunning() {
    // weak_from_this is empty unless a std::shared_ptr owns the session, and the sensor thread
    // reaches the session only through it.
    std::weak_ptr<AVCaptureSession> self = weak_from_this();
    if (self.expired()) {
        throw std::logic_error("AVCaptureSession::startRunning: the session must be held by a std::shared_ptr");
    }
    ovrix::compat::CaptureRig& rig = ovrix::compat::CaptureRig::shared();
    const bool realTime = !rig.manualDelivery();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_running) {
            return;
        }
        _running = true;
        if (realTime) {
            _sensor = std::make_shared<Sensor>();
            _sensorThread = std::thread(runSensor, _sensor, self);
        }
    }
    rig.sessionStartedRunning(self);
}

void AVCaptureSession::stopRunning() {
    std::shared_ptr<Sensor> sensor;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_running) {
            return;
        }
        _running = false;
        // Taking the sensor and thread out under _mutex means a second stopRunning finds nothing
        // to stop, and the join below runs without _mutex held.
        sensor.swap(_sensor);
        thread.swap(_sensorThread);
    }
    ovrix::compat::CaptureRig::shared().sessionStoppedRunning(this);
    if (sensor) {
        {
            std::lock_guard<std::mutex> lock(sensor->mutex);
            sensor->stop = true;
        }
        sensor->wake.notify_all();
    }
    if (thread.joinable()) {
        // Stopped by its own thread (the frame source let the session go): that thread ends by
        // itself once it sees the stop.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool AVCaptureSession::isRunning() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _running;
}

AVCaptureSession::Route AVCaptureSession::route() const {
    std::lock_guard<std::mutex> lock(_mutex);
    Route route;
    if (!_inputs.empty()) {
        route.device = _inputs.front()->device();
    }
    if (!_outputs.empty()) {
        route.output = _outputs.front();
    }
    return route;
}

void AVCaptureSession::runSensor(std::shared_ptr<Sensor> sensor, std::weak_ptr<AVCaptureSession> session) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(sensor->mutex);
            // Sleeps until the next frame time; returns as soon as stop is set, whether before the
            // wait or during it.
            if (sensor->wake.wait_until(lock, next, [&] { return sensor->stop; })) {
                return;
            }
        }
        // The duration comes from the sample just made; e.g. with 33 ms frames and next at t, a
        // sample finished at t + 50 ms sets next to t + 50 ms, so one frame follows at once rather
        // than two.
        std::chrono::nanoseconds frameDuration;
        {
            // The session is held only for one sample, so a sleeping sensor never keeps it alive;
            // a released session ends the thread.
            const std::shared_ptr<AVCaptureSession> running = session.lock();
            if (!running) {
                return;
            }
            frameDuration = ovrix::compat::CaptureRig::shared().makeSample(*running, nullptr).frameDuration;
        }
        // A sensor that fell behind goes on from now instead of making the missed samples at once.
        next = std::max(next + frameDuration, Clock::now());
    }
}
