#pragma once

namespace keldra {

// An engine command: a request of the SDK carrying its arguments and a completion, executed once
// by the engine service, at the start of a processing step (queued) or at once on the caller's
// thread. It reports only through its completion, which execute calls exactly once before it
// returns; a command destroyed unexecuted calls nothing. Owned by one std::unique_ptr at a time.
// A query that its owner asks every frame (the bounding boxes) may be kept and executed again
// (PaviskIr3dInterface::executeKeptCommand): each execution answers afresh.
class PvBaseCommand {
public:
    virtual ~PvBaseCommand() = default;

    // Runs under the engine service's command lock.
    virtual void execute() = 0;
};

}  // namespace keldra
