#pragma once

// The coordinator a view controller receives while its view changes size: code that wants its
// own changes to happen together with the size change hands them over as an animation. The app
// (here a host or test) implements it and runs what it was handed while the transition animates.

#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>

// The transition's state as an animation block sees it; nothing of it is read here.
class UIViewControllerTransitionCoordinatorContext : public virtual NSObject {};

class UIViewControllerTransitionCoordinator : public virtual NSObject {
public:
    using Animation = std::function<void(const std::shared_ptr<UIViewControllerTransitionCoordinatorContext>&)>;

    // Runs `animation` along the transition and `completion` (either may be empty) once it has
    // ended; NO when the animation could not be queued.
    virtual bool animateAlongsideTransition(Animation animation, Animation completion) = 0;
};
