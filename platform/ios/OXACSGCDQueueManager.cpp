/*
 * Keeps identifier-to-queue entries in a dictionary guarded by the object's recursive synchronized
 * mutex, and each method holds that lock for its whole body. Creating makes a serial
 * user-interactive queue labelled with the identifier and overwrites any entry under it. Lookup
 * reads the stored object back as a queue handle, and removal drops the entry.
 */
#include "platform/ios/OXACSGCDQueueManager.h"

#include <mutex>
#include <utility>

OXACSGCDQueueManager::OXACSGCDQueueManager() : _queues(NSMutableDictionary::dictionaryWithCapacity(3)) {}

dispatch_queue_t OXACSGCDQueueManager::createQueueWithIdentifier(const std::string& identifier) {
    dispatch_queue_t queue = dispatch_queue_create(
        identifier.c_str(), dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0));
    // The queue this one replaces is let go after the lock: releasing a queue's last handle waits
    // for its blocks, which may use the registry.
    id replaced;
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    if (const id* registered = _queues.objectForKey(identifier)) {
        replaced = *registered;
    }
    _queues.setObject(queue, identifier);
    return queue;
}

dispatch_queue_t OXACSGCDQueueManager::queueWithIdentifier(const std::string& identifier) const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    const dispatch_queue_t* queue = _queues.objectOfTypeForKey<dispatch_queue_t>(identifier);
    return queue != nullptr ? *queue : nullptr;
}

void OXACSGCDQueueManager::removeQueueWithIdentifier(const std::string& identifier) {
    // Declared before the lock, so it is destroyed after the lock is released. If this was the
    // removed queue's last handle, the queue goes outside the lock, as in
    // createQueueWithIdentifier.
    id removed;
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    if (const id* registered = _queues.objectForKey(identifier)) {
        removed = *registered;
    }
    _queues.removeObjectForKey(identifier);
}

NSUInteger OXACSGCDQueueManager::numberOfQueues() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _queues.count();
}
