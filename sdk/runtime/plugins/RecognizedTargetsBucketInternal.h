#pragma once

#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucket.h"

#include <list>
#include <mutex>
#include <type_traits>
#include <vector>

namespace ovrix::universal_sdk {

// The tracking results of one update tick, refilled at the start of each tick's tracking and
// handed to the plug-ins and the app. It holds pointers only: the targets belong to the
// trackers' lists and stay valid until the trackers' next update.
//
// The fill operations take the trackers' lists as they keep them: a list of target objects
// (image, object targets) or a list of pointers to them (instant targets, initialization
// poses, planes), of any class derived from the matching public interface. They are templates
// so that this bucket needs no tracker class.
//
// Threads: one lock guards everything; the reset, every fill and every getter take it, and the
// getters return copies, so readers on other threads never see a list being refilled.
class RecognizedTargetsBucketInternal : public ovrix::sdk::RecognizedTargetsBucket {
public:
    // The handle through which one tick's results are written; each call forwards to the
    // bucket's operation of the same name.
    class TargetUpdateContext {
    public:
        explicit TargetUpdateContext(RecognizedTargetsBucketInternal& bucket) : _bucket(bucket) {}

        template <typename Target>
        void evaluateImageTargets(std::list<Target>& targets) {
            _bucket.evaluateImageTargets(targets);
        }
        template <typename Target>
        void evaluateObjectTargets(std::list<Target>& targets) {
            _bucket.evaluateObjectTargets(targets);
        }
        template <typename Target>
        void evaluateInstantTargets(std::list<Target*>& targets) {
            _bucket.evaluateInstantTargets(targets);
        }
        template <typename Pose>
        void evaluateInitializationPoses(std::list<Pose*>& poses) {
            _bucket.evaluateInitializationPoses(poses);
        }
        template <typename PlaneType>
        void evaluatePlanes(std::list<PlaneType*>& planes) {
            _bucket.evaluatePlanes(planes);
        }
        void evaluateViewMatrix(const ovrix::sdk::Matrix4& viewMatrix) { _bucket.evaluateViewMatrix(viewMatrix); }

    private:
        RecognizedTargetsBucketInternal& _bucket;
    };

    // Empty lists, identity view matrix.
    RecognizedTargetsBucketInternal() = default;
    RecognizedTargetsBucketInternal(const RecognizedTargetsBucketInternal&) = delete;
    RecognizedTargetsBucketInternal& operator=(const RecognizedTargetsBucketInternal&) = delete;

    // Starts a tick: empties every list and resets the view matrix to identity.
    TargetUpdateContext getTargetUpdateContext();
    // The same reset, without a context.
    void lockForUpdates();
    // Nothing to do: the fills and the reset lock for themselves.
    void unlockFromUpdates() {}

    // Append a pointer to every target of the list, in list order.
    template <typename Target>
    void evaluateImageTargets(std::list<Target>& targets) {
        static_assert(std::is_base_of<ovrix::sdk::ImageTarget, Target>::value, "image targets only");
        appendObjects(_imageTargets, targets);
    }
    template <typename Target>
    void evaluateObjectTargets(std::list<Target>& targets) {
        static_assert(std::is_base_of<ovrix::sdk::ObjectTarget, Target>::value, "object targets only");
        appendObjects(_objectTargets, targets);
    }
    // Append every pointer of the list that is not null, in list order.
    template <typename Target>
    void evaluateInstantTargets(std::list<Target*>& targets) {
        static_assert(std::is_base_of<ovrix::sdk::InstantTarget, Target>::value, "instant targets only");
        appendPointers(_instantTargets, targets, true);
    }
    template <typename Pose>
    void evaluateInitializationPoses(std::list<Pose*>& poses) {
        static_assert(std::is_base_of<ovrix::sdk::InitializationPose, Pose>::value, "initialization poses only");
        appendPointers(_initializationPoses, poses, true);
    }
    // Append every pointer of the list, in list order (the instant tracker lists no null plane).
    template <typename PlaneType>
    void evaluatePlanes(std::list<PlaneType*>& planes) {
        static_assert(std::is_base_of<ovrix::sdk::Plane, PlaneType>::value, "planes only");
        appendPointers(_planes, planes, false);
    }
    // A later call replaces an earlier one.
    void evaluateViewMatrix(const ovrix::sdk::Matrix4& viewMatrix);

    std::vector<ovrix::sdk::ImageTarget*> getImageTargets() const override;
    std::vector<ovrix::sdk::ObjectTarget*> getObjectTargets() const override;
    std::vector<ovrix::sdk::InstantTarget*> getInstantTargets() const override;
    std::vector<ovrix::sdk::InitializationPose*> getInitializationPoses() const override;
    std::vector<ovrix::sdk::Plane*> getPlanes() const override;
    ovrix::sdk::Matrix4 getViewMatrix() const override;

private:
    template <typename Interface, typename Target>
    void appendObjects(std::vector<Interface*>& list, std::list<Target>& targets) {
        std::lock_guard<std::mutex> guard(_mutex);
        for (Target& target : targets) {
            list.push_back(&target);
        }
    }
    template <typename Interface, typename Target>
    void appendPointers(std::vector<Interface*>& list, std::list<Target*>& targets, bool skipNull) {
        std::lock_guard<std::mutex> guard(_mutex);
        for (Target* target : targets) {
            if (target != nullptr || !skipNull) {
                list.push_back(target);
            }
        }
    }
    void reset();

    mutable std::mutex _mutex;
    // Guarded by _mutex. Emptied, not released, at every tick, so a steady tick allocates
    // nothing.
    std::vector<ovrix::sdk::ImageTarget*> _imageTargets;
    std::vector<ovrix::sdk::ObjectTarget*> _objectTargets;
    std::vector<ovrix::sdk::InstantTarget*> _instantTargets;
    std::vector<ovrix::sdk::InitializationPose*> _initializationPoses;
    std::vector<ovrix::sdk::Plane*> _planes;
    ovrix::sdk::Matrix4 _viewMatrix;
};

}  // namespace ovrix::universal_sdk
