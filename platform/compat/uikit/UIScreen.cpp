#include "platform/compat/uikit/UIScreen.h"

#include <utility>

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    static const std::shared_ptr<UIScreen>& screen = *new std::shared_ptr<UIScreen>(std::make_shared<UIScreen>());
    return screen;
}

CGRect UIScreen::bounds() const {
    return CGRectMake(0, 0, 375, 667);
}

CGFloat UIScreen::scale() const {
    return 2;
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
