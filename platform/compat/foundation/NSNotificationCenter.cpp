/*
 * Keeps a list of block observers under one mutex and delivers each post to the ones that match
 * it. A post first copies the matching observers under the lock, then calls them in the order they
 * were added, without the lock. An observer with no queue, or whose queue the poster already runs
 * on, is called at once. Otherwise its block is added to its queue as an operation, and the poster
 * blocks until that operation has run or been dropped. Removal marks the observer, so that a post
 * which has copied it but not yet reached it skips it.
 */
#include "platform/compat/foundation/NSNotificationCenter.h"

#include "platform/compat/foundation/NSOperationQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <utility>

// The observer is also the token that addObserverForName returns; only `removed` changes after
// construction.
class NSNotificationCenter::Observer : public virtual NSObject {
public:
    Observer(std::optional<std::string> name, const std::shared_ptr<NSObject>& object,
             std::shared_ptr<NSOperationQueue> queue, Block block)
        : name(std::move(name)), object(object), anyObject(!object), queue(std::move(queue)), block(std::move(block)) {}

    // A nil name matches any name; the name is checked before the object.
    bool observes(const NSNotification& notification) const {
        if (name && *name != notification.name()) {
            return false;
        }
        if (anyObject) {
            return true;
        }
        // The same object by ownership, even after the observed object has gone.
        const std::shared_ptr<NSObject>& posted = notification.object();
        // Comparing control blocks with owner_before in both directions takes no strong reference
        // to the observed object. A post with a nil object never matches an observer of a specific
        // object.
        return posted && !object.owner_before(posted) && !posted.owner_before(object);
    }

    const std::optional<std::string> name;
    const std::weak_ptr<NSObject> object;
    // Recorded at construction, because later an empty weak_ptr and an expired one cannot be told
    // apart.
    const bool anyObject;
    const std::shared_ptr<NSOperationQueue> queue;
    const Block block;
    // Atomic because removeObserver sets it under the center's mutex, while posts and queued
    // operations read it without that mutex.
    std::atomic<bool> removed{false};
};

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    // The heap shared_ptr is never destroyed, so the center stays usable while static objects are
    // being torn down.
    static const std::shared_ptr<NSNotificationCenter>& center =
        *new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
    return center;
}

std::shared_ptr<NSObject> NSNotificationCenter::addObserverForName(std::optional<std::string> name,
                                                                   const std::shared_ptr<NSObject>& object,
                                                                   std::shared_ptr<NSOperationQueue> queue, Block block) {
    auto observer = std::make_shared<Observer>(std::move(name), object, std::move(queue), std::move(block));
    std::lock_guard<std::mutex> lock(_mutex);
    _observers.push_back(observer);
    return observer;
}

void NSNotificationCenter::removeObserver(const std::shared_ptr<NSObject>& observer) {
    // Declared before the lock, so it is destroyed after the mutex is released; if this was the
    // last reference, the block's captures are destroyed outside the lock.
    std::shared_ptr<Observer> removed;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = std::find_if(_observers.begin(), _observers.end(),
                                    [&](const std::shared_ptr<Observer>& listed) { return listed == observer; });
    if (found != _observers.end()) {
        removed = std::move(*found);
        // Set before the erase, so a post that has already copied this observer skips it from now
        // on.
        removed->removed = true;
        _observers.erase(found);
    }
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
    // Only the copy is iterated, so a block may add or remove observers, or post again, without
    // deadlocking on _mutex.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& observer : _observers) {
            if (observer->observes(notification)) {
                matching.push_back(observer);
            }
        }
    }
    for (const auto& observer : matching) {
        if (observer->removed) {
            continue;
        }
        // Running the block directly on the current queue avoids waiting on an operation that
        // could only start after this post returns.
        if (!observer->queue || observer->queue == NSOperationQueue::currentQueue()) {
            observer->block(notification);
            continue;
        }
        // The delivery ends when the queue is done with the operation: after it ran, or when
        // it was cancelled before it could.
        struct Delivery {
            std::mutex mutex;
            std::condition_variable changed;
            bool ended = false;
        };
        // Its destructor ends the delivery. Only the queued block holds it, so that happens when
        // the queue destroys the block: after it has run, or when cancelAllOperations drops it.
        struct EndsDelivery {
            ~EndsDelivery() {
                std::lock_guard<std::mutex> lock(delivery->mutex);
                delivery->ended = true;
                delivery->changed.notify_all();
            }
            std::shared_ptr<Delivery> delivery;
        };
        auto delivery = std::make_shared<Delivery>();
        auto ends = std::make_shared<EndsDelivery>();
        ends->delivery = delivery;
        observer->queue->addOperationWithBlock([observer, notification, ends] {
            if (!observer->removed) {
                observer->block(notification);
            }
        });
        // Drops the poster's reference; otherwise `ended` could never be set and the wait below
        // would not return.
        ends.reset();
        std::unique_lock<std::mutex> lock(delivery->mutex);
        delivery->changed.wait(lock, [&] { return delivery->ended; });
    }
}

void NSNotificationCenter::postNotificationName(const std::string& name, const std::shared_ptr<NSObject>& object,
                                                NSDictionary userInfo) {
    postNotification(NSNotification(name, object, std::move(userInfo)));
}
