#pragma once

// A render target that records every call it gets, in order, from any thread, and becomes usable
// on a layer of positive size (while `acceptsLayers`). Its begin can be held at a gate, so a test
// keeps a frame in flight as long as it needs.

#include "platform/ios/rendering/OXRenderTarget.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

class ScriptedRenderTarget : public OXRenderTarget {
public:
    void setupBasis() override;
    void setLayer(std::shared_ptr<CALayer> layer) override;
    bool setup(std::shared_ptr<CALayer> layer) override;
    void begin() override;
    void end() override;
    void present() override;
    void clear() override;
    void enableBasis() override;
    void disableBasis() override;
    void pauseRendering(bool pause) override;
    void captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) override;
    bool isUsable() override { return _usable; }
    void setIsUsable(bool usable) override { _usable = usable; }

    // Appends an event of the test's own (the blocks it hands the driver record theirs here).
    void record(const std::string& event);
    std::vector<std::string> calls() const;
    // The calls after the first `from`.
    std::vector<std::string> callsSince(std::size_t from) const;
    std::size_t callCount() const;
    std::size_t count(const std::string& event) const;
    std::shared_ptr<CALayer> lastLayer() const;

    std::atomic<bool> acceptsLayers{true};

    // begin waits while the gate is closed; `openGate` lets every waiting begin through.
    void closeGate();
    void openGate();
    // Whether a begin is waiting at the closed gate.
    bool waitingAtGate() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _gateChanged;
    std::vector<std::string> _calls;
    std::shared_ptr<CALayer> _lastLayer;
    bool _gateClosed = false;
    bool _waiting = false;
    std::atomic<bool> _usable{false};
};

}  // namespace ovrix::test
