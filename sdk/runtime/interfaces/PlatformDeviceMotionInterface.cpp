/*
 * Rejects the generic single-sensor lifecycle for device motion: each of its seven methods throws
 * std::runtime_error, so callers drive rotation and orientation through their own setup, start,
 * stop and teardown methods.
 */
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"

#include <stdexcept>
#include <string>

namespace ovrix::universal_sdk {

namespace {

// Builds the message from the method name and the closing words, then throws; it never returns.
[[noreturn]] void refuse(const char* operation, const char* closing) {
    throw std::runtime_error(std::string("PlatformDeviceMotionInterface::") + operation +
                             " is not supposed to be called since this interface handles multipe sensor types. "
                             "Please use the " +
                             closing + " in this class.");
}

}  // namespace

void PlatformDeviceMotionInterface::setup() {
    refuse("setup", "method defineds");
}

void PlatformDeviceMotionInterface::start(std::function<void(bool)> /*completion*/) {
    refuse("start", "method defineds");
}

// Unlike the base's empty defaults, the per-tick update and render calls throw here too, so a
// caller that ticks every lifecycle object would throw on this one.
void PlatformDeviceMotionInterface::update() {
    refuse("update", "method defineds");
}

void PlatformDeviceMotionInterface::beginRender() {
    refuse("beginRender", "methods defined");
}

void PlatformDeviceMotionInterface::endRender() {
    refuse("endRender", "methods defined");
}

void PlatformDeviceMotionInterface::stop(std::function<void(bool)> /*completion*/) {
    refuse("stop", "methods defined");
}

void PlatformDeviceMotionInterface::teardown() {
    refuse("teardown", "methods defined");
}

}  // namespace ovrix::universal_sdk
