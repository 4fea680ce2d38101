/*
 * Runs the two motion streams. A Stream owns its manager, the delegate connector and a link that
 * gates deliveries, and a Notifier holds the function the outer module installed. A sample goes
 * from the manager's queue to the connector's lambda, which checks the link, then to the set-up
 * lambda, which builds a 16-float matrix and sends an event to the notifier. Set-up always tears
 * down first, so repeated set-ups replace the manager rather than add to it.
 */
#include "platform/ios/iOSDeviceMotionModuleInternal.h"

#include "common/math/Matrix4.h"
#include "platform/compat/coremotion/CMAttitude.h"
#include "platform/compat/coremotion/CMMotionManager.h"
#include "platform/ios/OXDeviceMotionManager.h"
#include "platform/ios/OXDeviceMotionManagerDelegateConnector.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace ovrix::ios {

namespace {

// The floats and their reference count in one allocation.
ovrix::sdk::DeviceMotionData motionData(const float* values) {
    auto storage = std::make_shared<std::array<float, 16>>();
    // Reads exactly 16 floats from values. The copy lets callers pass a local array.
    std::copy(values, values + 16, storage->begin());
    return ovrix::sdk::DeviceMotionData(storage, storage->data());
}

ovrix::sdk::DeviceMotionData identityData() {
    return motionData(ovrix::sdk::Matrix4().get());
}

// One set-up of a stream: open until its teardown. A sample's delivery holds it, so a teardown
// returns only once a delivery in progress has ended, and none starts after.
struct StreamLink {
    std::recursive_mutex mutex;
    // Only teardown closes a link, and a link is never reopened: each set-up makes a new one.
    bool open = true;
};

}  // namespace

// The recursive mutex lets a notifier function call set from inside send on the same thread
// without deadlocking. A set from another thread waits for a send in progress.
template <typename Event>
struct iOSDeviceMotionModuleInternal::Notifier {
    void set(std::function<void(Event&)> notifier) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        function = std::move(notifier);
    }
    void send(Event& event) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // An empty function drops the event, for example before the outer module installs one or
        // after it clears it.
        if (function) {
            function(event);
        }
    }

    std::recursive_mutex mutex;
    std::function<void(Event&)> function;
};

struct iOSDeviceMotionModuleInternal::Stream {
    // Lifecycle calls come from one thread; the mutex serves readers of the manager elsewhere.
    mutable std::mutex mutex;
    // link, connector and manager are replaced together under mutex. All three are null before
    // set-up and after teardown.
    std::shared_ptr<StreamLink> link;
    std::shared_ptr<OXDeviceMotionManagerDelegateConnector> connector;
    std::shared_ptr<OXDeviceMotionManager> manager;

    template <typename MakeEvent>
    void setup(CMAttitudeReferenceFrame referenceFrame, MakeEvent makeEvent) {
        // A second set-up without a teardown first closes and releases the earlier manager, so
        // each stream has at most one manager delivering.
        teardown();
        auto newLink = std::make_shared<StreamLink>();
        auto connector = std::make_shared<OXDeviceMotionManagerDelegateConnector>(
            [newLink, makeEvent](const std::shared_ptr<CMDeviceMotion>& motion) {
                std::lock_guard<std::recursive_mutex> lock(newLink->mutex);
                if (newLink->open) {
                    makeEvent(motion.get());
                }
            });
        auto manager = OXDeviceMotionManager::initWithReferenceFrame(referenceFrame);
        manager->setDataDelegate(connector);
        // currentManager sees the new members only after the manager already has its delegate.
        std::lock_guard<std::mutex> lock(mutex);
        this->link = std::move(newLink);
        this->connector = std::move(connector);
        this->manager = std::move(manager);
    }

    void start(const std::function<void(bool)>& completion) {
        const std::shared_ptr<OXDeviceMotionManager> current = currentManager();
        if (current) {
            current->startUpdatingDeviceMotion();
        }
        // False without a set-up, or when Core Motion reports device motion inactive right after
        // the start.
        const bool running = current && current->motionManager()->isDeviceMotionActive();
        if (completion) {
            completion(running);
        }
    }

    void stop(const std::function<void(bool)>& completion) {
        if (const std::shared_ptr<OXDeviceMotionManager> current = currentManager()) {
            current->stopUpdatingDeviceMotion();
        }
        if (completion) {
            // Stop reports true even when no manager exists.
            completion(true);
        }
    }

    void teardown() {
        std::shared_ptr<StreamLink> oldLink;
        std::shared_ptr<OXDeviceMotionManagerDelegateConnector> oldConnector;
        std::shared_ptr<OXDeviceMotionManager> oldManager;
        {
            std::lock_guard<std::mutex> lock(mutex);
            oldLink = std::move(link);
            oldConnector = std::move(connector);
            oldManager = std::move(manager);
        }
        // The link is closed after the stream mutex is released. A notifier that asks for the
        // stream's manager during a delivery therefore does not block while teardown waits for
        // that delivery.
        if (oldLink) {
            std::lock_guard<std::recursive_mutex> lock(oldLink->mutex);
            oldLink->open = false;
        }
        // The manager goes first: its queue is emptied while the connector still lives.
        oldManager.reset();
        oldConnector.reset();
    }

    std::shared_ptr<OXDeviceMotionManager> currentManager() const {
        std::lock_guard<std::mutex> lock(mutex);
        return manager;
    }
};

iOSDeviceMotionModuleInternal::iOSDeviceMotionModuleInternal()
    : _rotation(std::make_unique<Stream>()),
      _orientation(std::make_unique<Stream>()),
      _rotationNotifier(std::make_shared<Notifier<ovrix::sdk::DeviceRotationEvent>>()),
      _orientationNotifier(std::make_shared<Notifier<ovrix::sdk::DeviceOrientationEvent>>()) {}

iOSDeviceMotionModuleInternal::~iOSDeviceMotionModuleInternal() {
    _rotation->teardown();
    _orientation->teardown();
}

void iOSDeviceMotionModuleInternal::setRotationEventNotifier(
    std::function<void(ovrix::sdk::DeviceRotationEvent&)> notifier) {
    _rotationNotifier->set(std::move(notifier));
}

void iOSDeviceMotionModuleInternal::setOrientationEventNotifier(
    std::function<void(ovrix::sdk::DeviceOrientationEvent&)> notifier) {
    _orientationNotifier->set(std::move(notifier));
}

void iOSDeviceMotionModuleInternal::doSetupRotationEventUpdates() {
    // Rotation is measured against an arbitrary horizontal x axis with z vertical, so it ignores
    // the compass heading.
    _rotation->setup(CMAttitudeReferenceFrameXArbitraryZVertical,
                     [this, notifier = _rotationNotifier](const CMDeviceMotion* motion) {
                         ovrix::sdk::DeviceRotationEvent event(rotationMatrixFromDeviceMotion(motion));
                         notifier->send(event);
                     });
}

void iOSDeviceMotionModuleInternal::doStartRotationEventUpdates(std::function<void(bool)> completion) {
    _rotation->start(completion);
}

void iOSDeviceMotionModuleInternal::doStopRotationEventUpdates(std::function<void(bool)> completion) {
    _rotation->stop(completion);
}

void iOSDeviceMotionModuleInternal::doTeardownRotationEventUpdates() {
    _rotation->teardown();
}

void iOSDeviceMotionModuleInternal::doSetupOrientationEventUpdates() {
    _orientation->setup(CMAttitudeReferenceFrameXTrueNorthZVertical,
                        [this, notifier = _orientationNotifier](const CMDeviceMotion* motion) {
                            ovrix::sdk::DeviceOrientationEvent event(orientationMatrixFromDeviceMotion(motion));
                            notifier->send(event);
                        });
}

void iOSDeviceMotionModuleInternal::doStartOrientationEventUpdates(std::function<void(bool)> completion) {
    _orientation->start(completion);
}

void iOSDeviceMotionModuleInternal::doStopOrientationEventUpdates(std::function<void(bool)> completion) {
    _orientation->stop(completion);
}

void iOSDeviceMotionModuleInternal::doTeardownOrientationEventUpdates() {
    _orientation->teardown();
}

// Returns a shared copy taken under the stream's mutex, so the caller can keep using it even if
// teardown runs meanwhile.
std::shared_ptr<OXDeviceMotionManager> iOSDeviceMotionModuleInternal::rotationMotionManager() const {
    return _rotation->currentManager();
}

std::shared_ptr<OXDeviceMotionManager> iOSDeviceMotionModuleInternal::orientationMotionManager() const {
    return _orientation->currentManager();
}

ovrix::sdk::DeviceMotionData iOSDeviceMotionModuleInternal::rotationMatrixFromDeviceMotion(
    const CMDeviceMotion* motion) const {
    // A missing motion and a missing attitude both give the identity instead of failing.
    if (motion == nullptr || !motion->attitude()) {
        return identityData();
    }
    const CMRotationMatrix r = motion->attitude()->rotationMatrix();
    // Row i of r goes into row i of m's upper-left 3 x 3; the fourth row and column keep the
    // default matrix's values.
    const double rows[3][3] = {{r.m11, r.m12, r.m13}, {r.m21, r.m22, r.m23}, {r.m31, r.m32, r.m33}};
    ovrix::sdk::Matrix4 m;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            m(row, column) = static_cast<float>(rows[row][column]);
        }
    }
    // The same turn for every sample.
    static const ovrix::sdk::Matrix4 turn = ovrix::sdk::Matrix4().rotate(-90.0f, 0.0f, 0.0f, 1.0f) *
                                            ovrix::sdk::Matrix4().rotate(-180.0f, 1.0f, 0.0f, 0.0f);
    // turn * m is the header's A B M. turn is built once, on first use, and static initialisation
    // makes that thread-safe.
    return motionData((turn * m).get());
}

ovrix::sdk::DeviceMotionData iOSDeviceMotionModuleInternal::orientationMatrixFromDeviceMotion(
    const CMDeviceMotion* motion) const {
    if (motion == nullptr || !motion->attitude()) {
        return identityData();
    }
    const CMRotationMatrix r = motion->attitude()->rotationMatrix();
    const auto f = [](double v) { return static_cast<float>(v); };
    // The first four floats are r's second column negated, the next four are its third column, the
    // next four its first column negated, and the last four are 0, 0, 0, 1.
    const float values[16] = {-f(r.m12), -f(r.m22), -f(r.m32), 0, f(r.m13), f(r.m23), f(r.m33), 0,
                              -f(r.m11), -f(r.m21), -f(r.m31), 0, 0,        0,        0,        1};
    return motionData(values);
}

}  // namespace ovrix::ios
