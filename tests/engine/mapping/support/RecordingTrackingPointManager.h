#pragma once

#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/SDTrackingPointManagerInterface.h"

#include <TooN/se3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace keldra::test {

// A tracking-point manager that records the poses it is handed (with the thread that handed
// them) and answers tracking points from a table keyed by map-point payload. `onUpdate`, when
// set, runs inside each update, after the pose was recorded.
class RecordingTrackingPointManager : public SDTrackingPointManagerInterface {
public:
    void updateLocalTrackingPoints(const TooN::SE3<float>& cameraPose) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            poses.push_back(cameraPose);
            threads.push_back(std::this_thread::get_id());
        }
        if (onUpdate) {
            onUpdate();
        }
    }

    std::shared_ptr<SDTrackingPoint> getTrackingPointForMapPoint(const MapPoint& point) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = trackingPoints.find(point.getSharedData().get());
        return found == trackingPoints.end() ? nullptr : found->second;
    }

    // Gives `point` a tracking point of its own and returns it.
    std::shared_ptr<SDTrackingPoint> track(const MapPoint& point) {
        auto made = std::make_shared<SDTrackingPoint>(point);
        std::lock_guard<std::mutex> lock(mutex);
        trackingPoints[point.getSharedData().get()] = made;
        return made;
    }

    std::vector<TooN::SE3<float>> recordedPoses() {
        std::lock_guard<std::mutex> lock(mutex);
        return poses;
    }
    std::vector<std::thread::id> recordedThreads() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    std::function<void()> onUpdate;

private:
    std::mutex mutex;
    std::vector<TooN::SE3<float>> poses;
    std::vector<std::thread::id> threads;
    std::map<const void*, std::shared_ptr<SDTrackingPoint>> trackingPoints;
};

}  // namespace keldra::test
