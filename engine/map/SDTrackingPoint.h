#pragma once

#include "engine/foundation/Layer.h"
#include "engine/map/DescriptorWithWorldPos.h"
#include "engine/map/MapPoint.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace keldra {

// The SLAM tracker's point: a tracking point made for one map point, with the state of
// descriptor and patch tracking and a weak link back to the map point's payload (the tracking
// point does not keep the map point alive).
//
// Tracking points are shared between the tracking thread and the mappers' threads. The
// measurement descriptors and the own descriptor record are reached only under the point's
// lock, through the views below; the two flags the mapper copies while the tracker writes them
// are atomic. Every other member belongs to the code that owns the current step (matcher,
// selector, patch tracker). Hold one view at a time: both take the same lock.
class SDTrackingPoint : public TrackingPoint {
public:
    // A reference to a member that holds the point's lock as long as it lives.
    template <typename T>
    class Locked {
    public:
        Locked(std::mutex& mutex, T& value) : _lock(mutex), _value(value) {}
        T& operator*() const { return _value; }
        T* operator->() const { return &_value; }

    private:
        std::unique_lock<std::mutex> _lock;
        T& _value;
    };

    // The base's initial state, no measurement descriptors, an empty own record, an empty
    // patch, identity patch pose, both flags clear, scale factors (1, 1), the map point
    // counted as initialised, a zero normal.
    explicit SDTrackingPoint(const MapPoint& mapPoint);
    ~SDTrackingPoint() override;

    // Makes the point what SDTrackingPoint(mapPoint) would be, keeping the storage of its own
    // descriptor and patch blocks, except that the measurement descriptors stay for the caller
    // to overwrite (setMeasDescriptor) and cut (keepMeasDescriptors): a point kept in a pool is
    // made again without allocating. The caller must hold the only reference.
    void restart(const MapPoint& mapPoint);

    // Gives the own descriptor room for `descriptorBytes` and the verification patch a block of
    // `patchSide` x `patchSide` grey pixels, the patch still empty (no block for a side below 1):
    // storage the tracker's frames fill when they first match the point and first cut its patch,
    // made with the point so that those frames allocate nothing. The caller must hold the only
    // reference.
    void reserveTrackingStorage(std::size_t descriptorBytes, int patchSide);

    // `levelScale`; no lock.
    virtual TooN::Vector<2, float> getScaleFactors() const;

    // Whether the map point is gone: its payload released by every handle (or never there).
    // The payload's own `bad` flag is not read.
    bool isMapPointBad() const { return _mapPoint.expired(); }
    // A copy of the map point's initialised flag: the tracking-point manager's refresh writes it
    // while the selection ranks by it.
    bool isMapPointInitialized() const { return _mapPointInitialized.load(); }
    void setMapPointInitialized(bool initialized) { _mapPointInitialized.store(initialized); }
    // A new handle, with an index of its own, over the map point's payload; without payload
    // once the map point is gone.
    MapPoint createAssociatedMapPoint() const;

    // Appends a copy under the point's lock.
    void addMeasDescriptor(const DescriptorWithWorldPos& descriptor);
    // Under the point's lock: makes the descriptor at `index` a copy of `descriptor`, appending
    // when `index` is the count. An entry overwritten keeps its storage, so that a refresh that
    // writes a known point's descriptors again allocates nothing.
    void setMeasDescriptor(std::size_t index, const DescriptorWithWorldPos& descriptor);
    // Drops every measurement descriptor after the first `count` under the point's lock.
    void keepMeasDescriptors(std::size_t count);
    // One entry per observation of the point from a keyframe.
    Locked<const std::vector<DescriptorWithWorldPos>> measDescriptors() const;
    // The point's current descriptor record: descriptor and level of the feature the matcher
    // matched last; camera centre (the camera the verification patch was cut from), rotation
    // and orientation as the trackers recorded them.
    Locked<DescriptorWithWorldPos> ownDescriptor();
    Locked<const DescriptorWithWorldPos> ownDescriptor() const;

    Layer<unsigned char> verificationPatch;  // cut around the point from a keyframe; empty until then
    TooN::SE3<float> patchPose;              // pose of the keyframe the patch was cut from
    std::int32_t patchLevel = 0;             // the point's scene level when the patch was cut
    // Set for the inliers of an accepted pose while the map grows: the camera of the point's
    // fresh verification patch becomes its viewing reference.
    std::atomic<bool> usePatchViewpoint{false};
    // The patch tracker followed the point into the current frame.
    std::atomic<bool> isKLTTracked{false};
    TooN::Vector<2, float> levelScale;  // scale factors of the point's level, set by the pose estimate
    // Camera centre and level of the measurement the matcher accepted last.
    TooN::Vector<3, float> referenceCameraCentre;
    std::int32_t referenceLevel = 0;
    TooN::Vector<3, float> normal;  // viewing normal; zero when there is none

private:
    mutable std::mutex _mutex;
    std::vector<DescriptorWithWorldPos> _measDescriptors;
    DescriptorWithWorldPos _ownDescriptor;
    std::weak_ptr<MapPointData> _mapPoint;
    std::atomic<bool> _mapPointInitialized{true};
};

}  // namespace keldra
