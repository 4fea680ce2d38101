/*
 * Checks the view, layer, image, screen and application objects against the behaviour their
 * callers rely on. Layout requests made on a view or on its backing layer are counted on the layer
 * and collapse into one layoutSubviews call, whether layoutIfNeeded runs it by hand or the pass
 * queued for the main queue runs it at a drain. Images are checked for the sizes and scales they
 * accept. The application's scripted state and orientation changes reach observers as
 * notifications, in the order they were made.
 */
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/quartzcore/CALayer.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/compat/uikit/UIImage.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/compat/uikit/UIView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts layoutSubviews calls so that the tests can tell how many layout passes ran.
class CountingView : public UIView {
public:
    using UIView::UIView;
    void layoutSubviews() override { ++layouts; }
    int layouts = 0;
};

// The view is built on a layer the test keeps, so the layer can be checked after the view is gone.
TEST(UIView, LayoutRequestsAreCountedOnTheLayerAndLaidOutOnce) {
    auto layer = std::make_shared<CALayer>();
    auto view = std::make_unique<CountingView>(CGRectMake(0, 0, 320, 240), layer);
    EXPECT_EQ(view->layer(), layer);
    // The view becomes its layer's delegate, which is how layout requests made on the layer reach
    // the view.
    EXPECT_EQ(layer->delegate(), view.get());
    EXPECT_TRUE(CGRectEqualToRect(view->bounds(), CGRectMake(0, 0, 320, 240)));
    // A view that has never been laid out counts as having a new size.
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 1) << "a new size needs a layout";
    view->setNeedsLayout();
    layer->setNeedsLayout();
    // Both requests are counted on the layer, whichever object received them.
    EXPECT_EQ(layer->needsLayoutCount(), 2u);
    view->layoutIfNeeded();
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 2) << "two requests before one layout give one layout";
    // Same size, new origin: only a change of size asks for layout.
    view->setFrame(CGRectMake(5, 5, 320, 240));
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 2) << "a move alone needs no layout";
    // The main screen's scale of 2 reaches the layer's contents scale.
    view->setContentScaleFactor(UIScreen::mainScreen()->scale());
    EXPECT_EQ(layer->contentsScale(), 2);
    view.reset();
    EXPECT_EQ(layer->delegate(), nullptr) << "the layer outlives its view without calling it";
    // Both ways of running a layout are exercised on the orphaned layer, by hand and through the
    // main queue, and neither may reach the destroyed view.
    layer->setNeedsLayout();
    layer->layoutIfNeeded();
    ovrix::compat::drainMainQueue();
}

// As UIKit lays out at the next turn of the main run loop, the stand-in lays out a view that asked
// for it when the host drains the main queue: once for every request made until then.
TEST(UIView, ALayoutRequestIsLaidOutWhenTheMainQueueIsDrainedOnceForAllRequests) {
    auto layer = std::make_shared<CALayer>();
    auto view = std::make_unique<CountingView>(CGRectMake(0, 0, 320, 240), layer);
    view->layoutIfNeeded();
    ASSERT_EQ(view->layouts, 1);

    // Both requests are pending at once, one on the view and one on the layer.
    view->setNeedsLayout();
    layer->setNeedsLayout();
    EXPECT_EQ(view->layouts, 1) << "not at once";
    // The drain counts one entry for both requests, and the pass clears the layer's flag.
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u) << "one layout pass for both requests";
    EXPECT_EQ(view->layouts, 2);
    EXPECT_FALSE(layer->needsLayout());

    // Laid out by hand before the turn, the view is not laid out again by it.
    view->setNeedsLayout();
    // The manual pass clears the request, so the queued pass that follows finds nothing to lay
    // out.
    view->layoutIfNeeded();
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(view->layouts, 3);

    // After a pass, a new request gets a pass of its own.
    view->setNeedsLayout();
    // The earlier pass ran, so this request queues an entry of its own.
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u);
    EXPECT_EQ(view->layouts, 4);

    // A layer gone by the turn is not laid out.
    view->setNeedsLayout();
    // Both objects are destroyed while the request is queued; the drain still counts the entry.
    view.reset();
    layer.reset();
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u);
}

TEST(UIImage, HoldsExactlyItsPixelsAndMeasuresInPoints) {
    // 4 by 2 pixels at scale 2 measure 2 by 1 points, and the pixel bytes must number 4 × 2 × 4 =
    // 32.
    const UIImage image(4, 2, std::vector<uint8_t>(4 * 2 * 4, 7), 2);
    EXPECT_TRUE(CGSizeEqualToSize(image.size(), CGSizeMake(2, 1)));
    EXPECT_EQ(image.rgba().size(), 32u);
    struct Bad {
        int width;
        int height;
        std::size_t bytes;
        double scale;
    };
    // One byte short, one byte over, a negative width, a zero scale and a NaN scale are each
    // refused with invalid_argument.
    const Bad bad[] = {{4, 2, 31, 1}, {4, 2, 33, 1}, {-1, 2, 0, 1}, {4, 2, 32, 0}, {4, 2, 32, std::nan("")}};
    for (const Bad& b : bad) {
        EXPECT_THROW(UIImage(b.width, b.height, std::vector<uint8_t>(b.bytes), b.scale), std::invalid_argument)
            << b.width << " x " << b.height << ", " << b.bytes << " bytes, scale " << b.scale;
    }
}

TEST(UIScreen, TheMainScreenIsAPhoneScreen) {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // Every call returns the same shared screen.
    EXPECT_EQ(screen, UIScreen::mainScreen());
    EXPECT_TRUE(CGRectEqualToRect(screen->bounds(), CGRectMake(0, 0, 375, 667)));
    EXPECT_EQ(screen->scale(), 2);
    EXPECT_EQ(screen->maximumFramesPerSecond(), 60);
}

TEST(UIApplication, ScriptedChangesPostTheApplicationsNotifications) {
    const std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    std::vector<std::string> heard;
    const std::shared_ptr<NSNotificationCenter> center = NSNotificationCenter::defaultCenter();
    // No name filter and the application as the object: every notification the application posts
    // is heard.
    const auto observer = center->addObserverForName(std::nullopt, application, nullptr, [&](const NSNotification& n) {
        const NSNumber* orientation = n.userInfo().objectOfTypeForKey<NSNumber>(UIApplicationStatusBarOrientationUserInfoKey);
        // Each entry records the name, any orientation from the user info, and the state and
        // orientation the application reports while the notification is delivered, printed as enum
        // numbers.
        heard.push_back(n.name() + (orientation != nullptr ? " " + orientation->stringValue() : "") + " while " +
                        std::to_string(application->applicationState()) + "/" +
                        std::to_string(application->statusBarOrientation()));
    });
    ovrix::compat::applicationWillResignActive();
    ovrix::compat::applicationDidBecomeActive();
    ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
    EXPECT_EQ(application->statusBarOrientation(), UIInterfaceOrientationLandscapeRight);
    // The observer is removed first, so the changes made by the reset are not heard.
    center->removeObserver(observer);
    ovrix::compat::resetApplication();
    EXPECT_EQ(application->statusBarOrientation(), UIInterfaceOrientationPortrait);
    // The orientation notification carries the new orientation, 3, while the application still
    // reports 1, so it is posted before the orientation changes.
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "UIApplicationWillResignActiveNotification while 0/1",
                         "UIApplicationDidBecomeActiveNotification while 0/1",
                         "UIApplicationWillChangeStatusBarOrientationNotification 3 while 0/1",
                     }));
}

}  // namespace
