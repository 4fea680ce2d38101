#pragma once

namespace keldra {

struct State;

// Receives the engine's result of each processing step that builds one. The state lives on the
// step's stack and is destroyed when the call returns: a receiver copies what it keeps.
class UpdateCallback {
public:
    virtual ~UpdateCallback() = default;

    // On the thread that runs the processing step.
    virtual void PaviskIr_onUpdate(State& state) = 0;
};

}  // namespace keldra
