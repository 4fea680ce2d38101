#pragma once

#include "common/core/CallStatus.h"

#include <istream>
#include <memory>
#include <vector>

namespace ovrix::sdk {
class ManagedCameraFrame;
}

namespace keldra {

class PvBaseCommand;
class PvBaseCommandFactory;
class UpdateCallback;

// The computer-vision engine as the SDK reaches it: one entry object that takes the camera frames
// of each delivery, runs one processing step per update tick (handing the step's state to the
// registered callback) and executes the commands its factory makes.
class PaviskIr3dInterface {
public:
    // A new engine service; `synchronous` runs the engine's background work on the calling
    // threads.
    static std::unique_ptr<PaviskIr3dInterface> createPaviskIr3dService(bool synchronous);
    // Loads a tracker configuration (JSON with a "Version" member and one group per configuration
    // section). Every section returns to its defaults first, so a refused file leaves the
    // defaults: code 1 "invalid json file given" (not JSON, or a value of the wrong type), code 2
    // "no file version number was given", both in domain "ConfigurationInterface".
    static ovrix::sdk::CallStatus loadConfigurationFile(std::istream& stream);

    virtual ~PaviskIr3dInterface() = default;

    // A delivery of camera frames, on the camera thread.
    virtual void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) = 0;
    // The receiver of the steps' states, replacing any earlier one; null unregisters. No state
    // reaches a receiver once it is unregistered.
    virtual void registerCallback(UpdateCallback* callback) = 0;
    // One processing step on the caller's thread.
    virtual void processSync() = 0;
    // The render hooks, around the rendering of a frame.
    virtual void startRender() = 0;
    virtual void endRender() = 0;
    virtual void pauseRender() = 0;
    virtual void resumeRender() = 0;
    // The factory of the engine's commands, owned by the service.
    virtual PvBaseCommandFactory* getCommandFactory() = 0;
    // Queues a command for the next processing step; from any thread. A null command is ignored.
    virtual void sendCommand(std::unique_ptr<PvBaseCommand> command) = 0;
    // Executes a command on the calling thread once no other command runs (at once when called
    // from inside one). A null command is ignored.
    virtual void executeCommandSync(std::unique_ptr<PvBaseCommand> command) = 0;
    // The same for a command that the caller keeps, to execute it again later.
    virtual void executeKeptCommand(PvBaseCommand& command) = 0;
};

// The camera pose above the instant-tracking plane for a platform that tracks on its own: from
// `matrix`, 16 floats of the device's column-major attitude with its height above the ground in
// element 14, and the plane's orientation in degrees (0 a horizontal plane). The pose replaces the
// 16 floats row by row, its height in element 11. A null matrix is left alone.
void calculateInstantTrackingPlaneFromSensors(float* matrix, double degrees);

}  // namespace keldra
