/*
 * One main screen object lives for the whole process, and a separate atomic flag decides whether
 * mainScreen() hands it out. Scripts write its bounds and scale under its mutex, so threads read
 * them as a consistent pair.
 */
#include "platform/compat/uikit/UIScreen.h"

#include <atomic>
#include <utility>

namespace {

// The one main screen object, never destroyed: a thread may still ask while the process exits.
const std::shared_ptr<UIScreen>& theMainScreen() {
    static const std::shared_ptr<UIScreen>& screen = *new std::shared_ptr<UIScreen>(std::make_shared<UIScreen>());
    return screen;
}

std::atomic<bool>& mainScreenPresent() {
    static std::atomic<bool> present{true};
    return present;
}

}  // namespace

void setScreenValues(UIScreen& screen, CGRect bounds, CGFloat scale) {
    std::lock_guard<std::mutex> lock(screen._valuesMutex);
    screen._bounds = bounds;
    screen._scale = scale;
}

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    // With the flag off, callers get nil, yet a screen pointer taken earlier keeps its object and
    // its last values.
    return mainScreenPresent().load() ? theMainScreen() : nullptr;
}

CGRect UIScreen::bounds() const {
    std::lock_guard<std::mutex> lock(_valuesMutex);
    return _bounds;
}

CGFloat UIScreen::scale() const {
    std::lock_guard<std::mutex> lock(_valuesMutex);
    return _scale;
}

CGFloat UIScreen::nativeScale() const {
    return scale();
}

NSInteger UIScreen::maximumFramesPerSecond() const {
    return CADisplayLink::kScreenFramesPerSecond;
}

std::shared_ptr<CADisplayLink> UIScreen::displayLinkWithTarget(CADisplayLink::Action action) const {
    return CADisplayLink::displayLinkWithTarget(std::move(action));
}

namespace ovrix::compat {

void setMainScreen(CGRect bounds, CGFloat scale) {
    // The values are written before the flag turns on, so a screen that reappears already has
    // them.
    setScreenValues(*theMainScreen(), bounds, scale);
    mainScreenPresent() = true;
}

void setMainScreen(std::nullopt_t) {
    mainScreenPresent() = false;
}

void resetMainScreen() {
    // 375 x 667 points at scale 2, that is 750 x 1334 pixels.
    setMainScreen(CGRectMake(0, 0, 375, 667), 2);
}

}  // namespace ovrix::compat
