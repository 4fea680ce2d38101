#include "engine/image_tracking/InitResult.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::FeaturePlacement;

constexpr int kSteps = 4;

// A textured floor: 400 points on the world plane z = 0, each a feature of its own (descriptor
// and pyramid level by its id). The camera looks down at it obliquely from 0.8 units above, its
// centre moving 0.1 units along x per step: the depths and baselines under which the mapper's
// criterion takes new points as initialised. Steps of 0.1 are far enough apart only against the
// keyframes' near depth (about 1.0 here, against a median of 2.2); that is what the mapper
// spaces its keyframes by.
struct Floor {
    Floor() {
        for (int i = 0; i < 400; ++i) {
            texture.push_back(
                at(-1.5f + 0.15f * static_cast<float>(i % 20), 0.2f + 0.15f * static_cast<float>(i / 20), 0.0f));
        }
    }

    // Camera-from-world at step `k`: the camera above (0.1 k, 0, -0.8), its axis turned 50
    // degrees from straight down (the world's +z) towards +y.
    static TooN::SE3<float> poseAt(int k) {
        const TooN::SO3<float> pitch(TooN::makeVector(0.87266f, 0.0f, 0.0f));
        const TooN::Vector<3, float> centre = at(0.1f * static_cast<float>(k), 0.0f, -0.8f);
        return TooN::SE3<float>(pitch, -(pitch * centre));
    }

    // The keyframe at step `k` with a feature for every texture point it sees.
    KeyFrame keyFrameAt(int k) const {
        const TooN::SE3<float> pose = poseAt(k);
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < texture.size(); ++i) {
            if ((pose * texture[i])[2] < 0.3f) {
                continue;
            }
            const TooN::Vector<2, float> pixel = test::pixelOf(pose, texture[i]);
            if (pixel[0] < 2.0f || pixel[1] < 2.0f || pixel[0] > 637.0f || pixel[1] > 477.0f) {
                continue;
            }
            features.push_back(test::featureSeeing(pose, texture[i], static_cast<int>(i), static_cast<int>(i % 4)));
        }
        return test::mapperKeyFrame(pose, features);
    }

    // The instant start on the floor from step 0.
    InitResult start() const {
        InitResult result;
        result.initKind = 1;
        result.pose = poseAt(0);
        result.firstKeyFrame = keyFrameAt(0);
        return result;
    }

    std::vector<TooN::Vector<3, float>> texture;
};

int initialisedPoints(const Map& map) {
    int count = 0;
    for (const MapPoint& point : map.getPoints()) {
        count += point->isInitialized ? 1 : 0;
    }
    return count;
}

TEST(TrevaloSyntheticRun, AMovingCameraGrowsTheMapAndInitialisesIt) {
    const Floor floor;
    test::InspectedMap map;
    Trevalo mapper(map, nullptr, true, 31);
    InitResult result = floor.start();
    mapper.initActiveMap(result);
    const std::size_t startPoints = MapReader(map).getPoints().size();
    ASSERT_GT(startPoints, 100u);
    EXPECT_EQ(initialisedPoints(map), 0);
    EXPECT_FALSE(mapper.initialized);

    for (int k = 1; k <= kSteps; ++k) {
        SCOPED_TRACE(k);
        const KeyFrame keyFrame = floor.keyFrameAt(k);
        // The local adjustment of each inserted keyframe puts the threshold back to 50.
        mapper.keyFramePointThreshold = 35;
        ASSERT_TRUE(mapper.acceptAddKeyframe());
        mapper.requestAddKeyFrame(keyFrame);
        MapReader reader(map);
        EXPECT_EQ(mapper.lastKeyFrame.getSharedData(), keyFrame.getSharedData());
        EXPECT_TRUE(reader.get().hasKeyFrame(keyFrame));
        EXPECT_EQ(mapper.keyFramePointThreshold.load(), 50);
        EXPECT_EQ(map.forest.imageCount(), reader.getPoints().size());
    }
    MapReader reader(map);
    EXPECT_GT(reader.getPoints().size(), startPoints);
    EXPECT_GT(initialisedPoints(reader.get()), 50);
    EXPECT_TRUE(mapper.initialized);
    EXPECT_FALSE(reader.hasBadPoints());
}

TEST(TrevaloSyntheticRun, TheSameRunOnThePoolWhileATrackerReads) {
    const Floor floor;
    Map map;
    Trevalo mapper(map, nullptr, false, 32);
    InitResult result = floor.start();
    mapper.initActiveMap(result);

    // The tracker's side: reads the map under its reader and the mapper's summary, all along.
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::thread tracker([&] {
        CachedMapInfo copy;
        std::vector<PointXYZ> cloud;
        while (!done) {
            {
                MapReader reader(map);
                float sum = 0.0f;
                for (const MapPoint& point : reader.getPoints()) {
                    sum += point->worldPos[2] + point->maxParallax + (point->isInitialized ? 1.0f : 0.0f) +
                           (point->bad ? 1.0f : 0.0f) + static_cast<float>(point->descriptor.size());
                }
                for (const KeyFrame& keyFrame : reader.getKeyFrames()) {
                    sum += keyFrame.getCamFromWorld().get_translation()[0] + keyFrame->sceneDepthMedian +
                           (keyFrame.isFixed() ? 1.0f : 0.0f);
                }
                EXPECT_FALSE(std::isnan(sum));
            }
            mapper.getMapInfo(copy);
            mapper.getPointCloud(cloud);
            static_cast<void>(mapper.getMapScales());
            static_cast<void>(mapper.acceptAddKeyframe());
            ++reads;
        }
    });

    for (int k = 1; k <= kSteps; ++k) {
        while (!mapper.acceptAddKeyframe()) {
            std::this_thread::yield();
        }
        mapper.requestAddKeyFrame(floor.keyFrameAt(k));
        mapper.requestUpdateSlidingWindow(Floor::poseAt(k));
        // Each keyframe goes in before the next: wait for its task and its follow-ups.
        test::waitForIdleMappingWorker();
    }
    done = true;
    tracker.join();

    MapReader reader(map);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(mapper.initialized);
    EXPECT_GT(initialisedPoints(reader.get()), 50);
    EXPECT_NEAR(mapper.lastKeyFrame->camFromWorld.get_translation()[0], Floor::poseAt(kSteps).get_translation()[0],
                1e-3f);
}

}  // namespace
}  // namespace keldra
