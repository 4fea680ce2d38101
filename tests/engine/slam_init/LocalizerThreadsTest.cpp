// A low-power switch and configuration loads on another thread while the relocaliser searches.

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/Localizer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"
#include "tests/engine/support/ConfigurationSections.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace keldra {
namespace {

// A second thread keeps loading one of two configurations and toggling low power while the main
// test thread runs twelve searches, alternating the fourth argument. Each search must come out
// valid and within 1e-2 of truth in rotation.
TEST(LocalizerThreads, LowPowerSwitchesDuringSearchesNeverMixConfigurations) {
    ConfigurationStore::reset();
    OXRandGen::seed(29);
    test::LocalizerScene scene(31);
    scene.addPoints(test::boxPoints(150, scene.random));
    for (int k = 0; k < 3; ++k) {
        scene.addKeyFrame(test::poseAt(TooN::makeVector(-0.3f + 0.3f * static_cast<float>(k), 0.0f, 0.0f),
                                       TooN::makeVector(0.0f, 0.0f, 0.0f)));
    }
    scene.finish();
    const TooN::SE3<float> truth = test::poseAt(TooN::makeVector(0.1f, 0.05f, 0.1f), TooN::makeVector(0.02f, -0.03f, 0.0f));
    const KeyFrame frame = test::frameWith(test::joined(scene.featuresSeenFrom(truth, 0.3f), scene.distractors(40)));

    Localizer localizer(false);
    const ScaledSubImage<unsigned char> noMask{};
    // Polled by the switcher. It is cleared after the twelfth search so the switcher's loop ends
    // and join can return.
    std::atomic<bool> searching{true};
    int valid = 0;
    int searches = 0;
    ovrix::test::runOnOwnThread([&] {
        std::thread switcher([&] {
            // Both files keep every search valid; only the covisible count changes between them.
            const char* const files[] = {
                R"({"Version": 1, "LocalizerConfiguration": {"NUMBER_OF_COVISIBLE_KFS": 1}})",
                R"({"Version": 1, "LocalizerConfiguration": {"NUMBER_OF_COVISIBLE_KFS": 8, "MIN_MATCHES_POSE": 12}})",
            };
            for (int i = 0; searching.load(); ++i) {
                test::loadConfigurationText(files[i % 2]);
                // Low power is on for every third pass (i = 0, 3, 6, …) and off otherwise, so the
                // mode keeps switching both ways while searches run.
                localizer.setLowPowerMode(i % 3 == 0);
                std::this_thread::yield();
            }
        });
        for (; searches < 12; ++searches) {
            const Result3D result = localizer.localize(frame, scene.collection, noMask, searches % 2 == 0, std::nullopt);
            // The bool adds 1 only when the result is valid and its rotation lies within 1e-2 of
            // truth.
            valid += result.valid && test::rotationDistance(result.pose, truth) < 1e-2f;
        }
        searching.store(false);
        switcher.join();
    });
    // searches is 12 after the loop, so all twelve searches must have counted.
    EXPECT_EQ(valid, searches);
    ConfigurationStore::reset();
}

}  // namespace
}  // namespace keldra
