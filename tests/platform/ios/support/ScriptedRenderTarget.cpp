/*
 * Records each render-target call as a string in one list guarded by a mutex, so tests can read
 * the order of calls from any thread through calls, callsSince, callCount and count. setLayer
 * keeps the layer and marks the target usable only when the layer has positive size, acceptsLayers
 * is set and setup succeeds; clear marks it unusable. begin records itself, then blocks while the
 * gate is closed: a test calls closeGate before the frame, polls waitingAtGate, then calls
 * openGate to let it through.
 */
#include "tests/platform/ios/support/ScriptedRenderTarget.h"

#include "platform/compat/quartzcore/CALayer.h"

#include <algorithm>
#include <utility>

namespace ovrix::test {

void ScriptedRenderTarget::setupBasis() { record("setupBasis"); }

void ScriptedRenderTarget::setLayer(std::shared_ptr<CALayer> layer) {
    record("setLayer");
    // A null layer, or zero width or height, makes this false; bounds of 0x480 leave the target
    // unusable.
    const bool positive = layer && layer->bounds().size.width > 0 && layer->bounds().size.height > 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Kept even when the layer is refused, so a test can see what was passed.
        _lastLayer = layer;
    }
    // The && short-circuits: setup runs, and "setup" is recorded, only when the layer is positive
    // and acceptsLayers is true.
    _usable = positive && acceptsLayers && setup(std::move(layer));
}

bool ScriptedRenderTarget::setup(std::shared_ptr<CALayer> /*layer*/) {
    record("setup");
    return true;
}

void ScriptedRenderTarget::begin() {
    std::unique_lock<std::mutex> lock(_mutex);
    // Appended directly rather than through record, which would lock _mutex a second time.
    _calls.emplace_back("begin");
    _waiting = true;
    // The wait releases _mutex while blocked, so record and waitingAtGate still work from other
    // threads; the predicate guards against spurious wakeups.
    _gateChanged.wait(lock, [this] { return !_gateClosed; });
    _waiting = false;
}

void ScriptedRenderTarget::end() { record("end"); }
void ScriptedRenderTarget::present() { record("present"); }

void ScriptedRenderTarget::clear() {
    record("clear");
    _usable = false;
}

void ScriptedRenderTarget::enableBasis() { record("enableBasis"); }
void ScriptedRenderTarget::disableBasis() { record("disableBasis"); }

void ScriptedRenderTarget::pauseRendering(bool pause) { record(pause ? "pause(YES)" : "pause(NO)"); }

void ScriptedRenderTarget::captureImage(std::function<void(std::shared_ptr<UIImage>)> /*handler*/) {
    record("captureImage");
}

void ScriptedRenderTarget::record(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(event);
}

std::vector<std::string> ScriptedRenderTarget::calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

std::vector<std::string> ScriptedRenderTarget::callsSince(std::size_t from) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Starting at or past the end gives an empty list; for example, from = 5 with 3 calls.
    if (from >= _calls.size()) {
        return {};
    }
    return {_calls.begin() + static_cast<std::ptrdiff_t>(from), _calls.end()};
}

std::size_t ScriptedRenderTarget::callCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls.size();
}

std::size_t ScriptedRenderTarget::count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(std::count(_calls.begin(), _calls.end(), event));
}

std::shared_ptr<CALayer> ScriptedRenderTarget::lastLayer() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastLayer;
}

void ScriptedRenderTarget::closeGate() {
    std::lock_guard<std::mutex> lock(_mutex);
    _gateClosed = true;
}

void ScriptedRenderTarget::openGate() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _gateClosed = false;
    }
    // Notified after the lock is released, so woken begins can take _mutex at once.
    _gateChanged.notify_all();
}

bool ScriptedRenderTarget::waitingAtGate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waiting;
}

}  // namespace ovrix::test
