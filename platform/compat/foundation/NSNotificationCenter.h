#pragma once

// Notification centers. An observer added with a block is called for every notification of its
// name (any name when nil) from its object (any object when nil), in the order observers were
// added. Posting is synchronous: it returns after every observer has run, on the posting thread
// or, for an observer added with an operation queue, on that queue (at once when the poster
// already runs on it). The center holds an observer until it is removed; one removed while a
// post is going on elsewhere may still be called by that post.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSNotification.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NSOperationQueue;

class NSNotificationCenter : public virtual NSObject {
public:
    using Block = std::function<void(const NSNotification&)>;

    static std::shared_ptr<NSNotificationCenter> defaultCenter();

    NSNotificationCenter() = default;

    // Returns the observer, for removeObserver. The object is matched by identity and not held.
    std::shared_ptr<NSObject> addObserverForName(std::optional<std::string> name, const std::shared_ptr<NSObject>& object,
                                                 std::shared_ptr<NSOperationQueue> queue, Block block);
    void removeObserver(const std::shared_ptr<NSObject>& observer);

    void postNotification(const NSNotification& notification);
    void postNotificationName(const std::string& name, const std::shared_ptr<NSObject>& object,
                              NSDictionary userInfo = {});

private:
    class Observer;

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Observer>> _observers;
};
