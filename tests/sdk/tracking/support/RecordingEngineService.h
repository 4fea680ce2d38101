#pragma once

// The engine service as the engine plug-in meets it through its test seam: it logs what it is
// asked, runs the commands executed on it at once, and hands `stepState` to the registered
// receiver once per step.

#include "engine/image_tracking/State.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "engine/service/PvBaseCommand.h"
#include "engine/service/UpdateCallback.h"
#include "tests/sdk/tracking/support/EnginePluginCallLog.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class RecordingEngineService : public keldra::PaviskIr3dInterface {
public:
    // Logs to `log` unless it is null; the log outlives the service.
    explicit RecordingEngineService(EnginePluginCallLog* log) : _log(log) {}
    ~RecordingEngineService() override { record("engine destroyed"); }

    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override {
        if (_log != nullptr) {
            _log->add("engine frames " + std::to_string(frames.size()));
        }
    }
    void registerCallback(keldra::UpdateCallback* callback) override {
        std::lock_guard<std::recursive_mutex> guard(_callbackMutex);
        _callback = callback;
        record(callback != nullptr ? "engine receiver set" : "engine receiver cleared");
    }
    void processSync() override {
        record("engine step");
        if (duringStep) {
            duringStep();
        }
        // As the engine does, under the lock that registration takes, so that no state
        // reaches a receiver once it is unregistered.
        std::lock_guard<std::recursive_mutex> guard(_callbackMutex);
        if (_callback != nullptr) {
            _callback->PaviskIr_onUpdate(stepState);
        }
    }
    void startRender() override { record("engine startRender"); }
    void endRender() override { record("engine endRender"); }
    void pauseRender() override { record("engine pauseRender"); }
    void resumeRender() override { record("engine resumeRender"); }
    keldra::PvBaseCommandFactory* getCommandFactory() override { return nullptr; }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> /*command*/) override { record("engine command sent"); }
    void executeCommandSync(std::unique_ptr<keldra::PvBaseCommand> command) override {
        if (command) {
            command->execute();
        }
    }
    void executeKeptCommand(keldra::PvBaseCommand& command) override { command.execute(); }

    // What each step hands on; id -1 (no frame) unless the test sets one.
    keldra::State stepState;
    // Runs in each step before the state is handed on.
    std::function<void()> duringStep;

private:
    // Without a log, no string is made: a benchmark runs the double too.
    void record(const char* call) {
        if (_log != nullptr) {
            _log->add(call);
        }
    }

    EnginePluginCallLog* _log;
    std::recursive_mutex _callbackMutex;
    keldra::UpdateCallback* _callback = nullptr;  // guarded by _callbackMutex
};

}  // namespace ovrix::universal_sdk::test
