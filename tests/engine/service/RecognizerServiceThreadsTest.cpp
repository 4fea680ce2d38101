// The recognizer service between its threads, as the engine drives it: the camera thread hands
// frames over, asks the run rule and queues passes; the pool runs them and calls back; the update
// thread hands trackers and tracking masks of changing sizes over and switches low power, HD
// recognition and the stop flag; another thread collects the statistics. Run under
// ThreadSanitizer, this shows the service's fields are guarded or atomic and that no hand-over
// writes a mask a pass reads.
#include "engine/service/RecognizerService.h"

#include "engine/compute/pool/ThreadPool.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRecognitionStats.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/recognition/support/OnDeviceScene.h"
#include "tests/engine/service/support/FrameIntake.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/support/RunOnOwnThread.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;

// Every thread keeps going until the pool has delivered this many map results.
constexpr std::size_t kDeliveredPasses = 20;

class RecognizerServiceThreads : public test::FreeImageTest {
protected:
    void SetUp() override {
        ConfigurationStore::reset();
        OXRandGen::seed(29);
    }
    void TearDown() override {
        ConfigurationStore::reset();
        SharedTrackingData::get_instance().mask = Image8();
    }
};

TEST_F(RecognizerServiceThreads, CameraPoolUpdateAndStatisticsThreadsShareTheService) {
    auto manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    test::activate(*manager, 1, test::oneMapCollection("object", true));
    test::setProperties(*manager, 1, "*", 0);
    const Image8 poster = test::blockTexture(160, 120, 41);
    test::activate(*manager, 2, test::onDeviceDataset({poster}, {"poster"}), 2);
    const Image8 frameImage = test::framePasting(poster, TooN::makeVector(240.0f, 180.0f)).subImage(160, 120, 320, 240, 1);

    auto service = std::make_shared<RecognizerService>(collections);
    const TooN::SE3<float> alignment(TooN::SO3<float>(TooN::makeVector(0.1f, 0.0f, 0.0f)),
                                     TooN::makeVector(0.0f, 0.0f, 1.0f));
    service->alignmentPoseProvider = [&alignment](TooN::SE3<float>& pose) { pose = alignment; };
    test::Deliveries deliveries;
    deliveries.record(*service);
    ThreadPool pool(3);
    test::FrameIntake intake(pool, service, false);

    const auto enough = [&deliveries] { return deliveries.mapsSoFar().size() >= kDeliveredPasses; };
    std::vector<InternalStats::RecognitionStats> collected;

    ovrix::test::runOnOwnThread([&] {
        std::thread camera([&] {
            for (long id = 1; !enough(); ++id) {
                ovrix::sdk::ManagedCameraFrame frame =
                    test::deliveredFrame({test::greyPlane(frameImage, 336)},
                                         test::pinholeMetadata(320, 240, 300.0f, 160.0f, 120.0f,
                                                               ovrix::sdk::ColorSpace::Grayscale),
                                         id);
                intake.deliver(frame);
                std::this_thread::yield();
            }
        });
        std::thread update([&] {
            const int sizes[][2] = {{320, 240}, {640, 480}, {160, 120}, {100, 100}};
            Image8& mask = SharedTrackingData::get_instance().mask;
            for (int step = 0; !enough(); ++step) {
                // A size for a few steps, then the next one.
                const int* size = sizes[(step / 8) % 4];
                mask.resize(size[0], size[1], nullptr, 0, FrameColorSpace::Grey);
                *mask.ptr(step % size[0], step % size[1]) = 32;
                std::vector<std::shared_ptr<TrackerBase>> trackers;
                trackers.push_back(std::make_shared<test::StubTracker>(1, step % 3 == 0, false));
                trackers.push_back(std::make_shared<test::StubTracker>(2, step % 5 == 0, step % 7 == 0));
                intake.step(trackers, step % 4 != 3);
                if (step % 20 == 10) {
                    service->setLowPowerMode(step % 40 == 10);
                    service->setHDRecognition(step % 60 != 10, step % 60 == 30);
                }
                // Stopped, and started again as the command that resets a map does.
                service->recognitionStopped = step % 25 >= 20;
                std::this_thread::yield();
            }
            service->recognitionStopped = false;
        });
        std::thread statistics([&] {
            InternalStats stats;
            while (!enough()) {
                stats.frameData.clear();
                stats.frameData.emplace_back();
                service->updateInternalStats(stats);
                for (const InternalStats::RecognitionStats& record : stats.frameData.back().recoStats) {
                    collected.push_back(record);
                }
                std::this_thread::yield();
            }
        });
        camera.join();
        update.join();
        statistics.join();
        intake.stop();
    });

    EXPECT_FALSE(service->recognitionRunning);
    for (const test::Deliveries::MapResult& found : deliveries.mapsSoFar()) {
        EXPECT_EQ(found.id, 1);
        EXPECT_EQ(test::poseDifference(found.result.pose, alignment), 0.0f);
        EXPECT_NE(found.thread, std::this_thread::get_id());
    }
    for (const test::Deliveries::Target& found : deliveries.targetsSoFar()) {
        EXPECT_EQ(found.id, 2);
        EXPECT_EQ(found.model->name, "poster");
    }
    for (const InternalStats::RecognitionStats& record : collected) {
        EXPECT_TRUE(record.targetName == "1_object" || record.targetName == "2_poster") << record.targetName;
    }
}

}  // namespace
}  // namespace keldra
