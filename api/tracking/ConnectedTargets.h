#pragma once

// The target objects of one tracker connector: one object per SDK target that the tracker
// reports, from its recognition to its loss, and the projection matrix every object gets. One
// lock covers the map, the projection and every change this class makes to an object; nothing
// calls out of it under the lock, so its caller sends the app its messages afterwards.

#include "platform/compat/glkit/GLKMatrix4.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ovrix::ios {

template <typename CoreTarget, typename TargetObject>
class ConnectedTargets {
public:
    ConnectedTargets() { _objects.max_load_factor(1.0f); }
    ConnectedTargets(const ConnectedTargets&) = delete;
    ConnectedTargets& operator=(const ConnectedTargets&) = delete;

    // The object of `target`, made with make(projection) (16 floats) when the target has none;
    // and whether it was made now.
    template <typename Make>
    std::pair<std::shared_ptr<TargetObject>, bool> recognize(const CoreTarget& target, Make&& make) {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto found = _objects.find(&target);
        if (found != _objects.end()) {
            return {found->second, false};
        }
        std::shared_ptr<TargetObject> object = make(static_cast<const float*>(_projection.m));
        _objects.emplace(&target, object);
        return {std::move(object), true};
    }

    // The object of `target` after update(object); null when the target has none.
    template <typename Update>
    std::shared_ptr<TargetObject> track(const CoreTarget& target, Update&& update) {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto found = _objects.find(&target);
        if (found == _objects.end()) {
            return nullptr;
        }
        update(*found->second);
        return found->second;
    }

    // The object of `target`, which leaves the map; null when the target has none.
    std::shared_ptr<TargetObject> lose(const CoreTarget& target) {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto found = _objects.find(&target);
        if (found == _objects.end()) {
            return nullptr;
        }
        std::shared_ptr<TargetObject> object = std::move(found->second);
        _objects.erase(found);
        return object;
    }

    // The objects of both targets; both null unless both have one.
    std::pair<std::shared_ptr<TargetObject>, std::shared_ptr<TargetObject>> find(const CoreTarget& first,
                                                                                 const CoreTarget& second) const {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto a = _objects.find(&first);
        const auto b = _objects.find(&second);
        if (a == _objects.end() || b == _objects.end()) {
            return {};
        }
        return {a->second, b->second};
    }

    // Keeps a copy for the objects to come and gives it to every object now mapped.
    void setProjection(const GLKMatrix4& projection) {
        std::lock_guard<std::mutex> guard(_mutex);
        _projection = projection;
        for (const auto& entry : _objects) {
            entry.second->setProjection(_projection.m);
        }
    }

private:
    mutable std::mutex _mutex;
    GLKMatrix4 _projection{};
    std::unordered_map<const CoreTarget*, std::shared_ptr<TargetObject>> _objects;
};

}  // namespace ovrix::ios
