// What a pass finds in each kind of dataset and how it leaves the service: image targets of
// target collections and on-device datasets through onTargetRecognized with the manager's
// flags, map collections through onMapRecognized by their recognition type; results are kept
// when recognition stopped or nobody listens, and a dataset that fails to be searched leaves the
// others searched.
#include "engine/service/RecognizerService.h"

#include "engine/compute/pool/ThreadPool.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/recognition/support/OnDeviceScene.h"
#include "tests/engine/service/support/FrameIntake.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;

// The targets and the frames that show them, made once.
struct SearchScene {
    Image8 collectionTarget = test::blockTexture(200, 100, 11);
    Image8 poster = test::blockTexture(320, 240, 41);
    Image8 collectionFrame = test::frameShowing(collectionTarget, test::scenePose());
    Image8 posterFrame = test::frameShowing(poster, test::scenePose());
    test::TargetContents collectionEntry;

    SearchScene() {
        std::vector<unsigned char> jpeg;
        Image8::toStream(jpeg, collectionTarget);
        collectionEntry = test::briskTarget("first", 30, collectionTarget, {TooN::makeVector(100.0f, 50.0f)},
                                            std::string(jpeg.begin(), jpeg.end()));
    }
};

// The largest distance, in pixels, between where `pose` and the scene's pose show the corners
// and the centre of a width x height target.
float worstReprojection(const TooN::SE3<float>& pose, int width, int height) {
    float worst = 0.0f;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, std::pair{w, 0.0f}, std::pair{w, h}, std::pair{0.0f, h},
                               std::pair{w / 2, h / 2}}) {
        const TooN::Vector<2, float> found = test::targetSeenAt(pose, u, v, width, height);
        const TooN::Vector<2, float> truth = test::targetSeenAt(test::scenePose(), u, v, width, height);
        worst = std::max(worst, std::hypot(found[0] - truth[0], found[1] - truth[1]));
    }
    return worst;
}

// A manager whose answers for dataset 1 fail, as a damaged dataset's might.
class FailingManager : public MapManager {
public:
    DatasetProperties getDatasetPropertiesForName(long id, const std::string& name) override {
        if (id == 1) {
            throw std::runtime_error("damaged dataset");
        }
        return MapManager::getDatasetPropertiesForName(id, name);
    }
    const ActiveDatasetsStatus* getActiveDatasetsStatus() const override {
        if (failStatus) {
            throw std::runtime_error("no status");
        }
        return MapManager::getActiveDatasetsStatus();
    }
    bool failStatus = false;
};

class RecognizerServiceSearch : public test::FreeImageTest {
protected:
    static void SetUpTestSuite() {
        test::FreeImageTest::SetUpTestSuite();
        scene = new SearchScene();
    }
    static void TearDownTestSuite() {
        delete scene;
        scene = nullptr;
        test::FreeImageTest::TearDownTestSuite();
    }
    void SetUp() override {
        ConfigurationStore::reset();
        deliveries.record(*service);
    }
    void TearDown() override { ConfigurationStore::reset(); }

    // Hands the frame over with the two-view camera (f = 500) and runs a pass on this thread.
    void deliver(const Image8& frame) {
        ovrix::sdk::ManagedCameraFrame delivered = test::greyFrame(frame, frame.width, 500.0f);
        intake.deliver(delivered);
    }

    static SearchScene* scene;
    // Declared first: the service takes its random streams' seeds from this one when it is made,
    // and what the test draws on this thread comes from it, whatever the process drew before.
    RandomStream random{19};
    const RandomStream::Binding binding{random};
    test::Deliveries deliveries;
    std::shared_ptr<FailingManager> manager = std::make_shared<FailingManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    std::shared_ptr<RecognizerService> service = std::make_shared<RecognizerService>(collections);
    ThreadPool pool{3};
    test::FrameIntake intake{pool, service, true};
};

SearchScene* RecognizerServiceSearch::scene = nullptr;

TEST_F(RecognizerServiceSearch, ImageTargetsAreDeliveredWithTheirPoseAndTheManagersFlags) {
    test::CollectionContents contents;
    contents.targets = {scene->collectionEntry};
    const auto collection = test::loadedCollection(contents);
    ASSERT_TRUE(collection);
    const auto onDevice = test::onDeviceDataset({scene->poster}, {"poster"});
    ASSERT_TRUE(onDevice);
    struct Case {
        const char* name;
        std::shared_ptr<DatasetBase> dataset;
        std::string target;
        const Image8* frame;
        const Image8* frameTarget;
    };
    const Case cases[] = {
        {"target collection", collection, "first", &scene->collectionFrame, &scene->collectionTarget},
        {"on-device dataset", onDevice, "poster", &scene->posterFrame, &scene->poster},
    };
    long id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.targets.clear();
        ++id;
        test::activate(*manager, id, c.dataset);
        test::setProperties(*manager, id, c.target, 1, true, false);
        // Centre crops and whole frames alike.
        for (int pass = 0; pass < 2; ++pass) {
            deliver(*c.frame);
        }
        manager->deactivateDataset(id);

        ASSERT_EQ(deliveries.targets.size(), 2u);
        for (const test::Deliveries::Target& target : deliveries.targets) {
            EXPECT_EQ(target.id, id);
            EXPECT_EQ(target.dataset, c.dataset);
            EXPECT_EQ(target.model->name, c.target);
            // The id's settings stay out of the model, which every id of the dataset shares.
            EXPECT_FALSE(target.model->extended);
            // Where the frame shows the target, to a few pixels (the on-device verification refines
            // its pose on a target image scaled up twice).
            EXPECT_LT(worstReprojection(target.pose, c.frameTarget->width, c.frameTarget->height), 6.0f);
            // A synchronous engine recognises on its own thread.
            EXPECT_EQ(target.thread, std::this_thread::get_id());
        }
        // Each delivery is also kept for the statistics.
        const std::vector<RecognizedTargetResult>& kept = service->results2d[id];
        ASSERT_EQ(kept.size(), 2u);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_TRUE(kept[i].recognized);
            EXPECT_GT(kept[i].matches, 0u);
            EXPECT_EQ(test::poseDifference(kept[i].pose, deliveries.targets[i].pose), 0.0f);
            EXPECT_EQ(kept[i].model.getSharedData(), deliveries.targets[i].model.getSharedData());
        }
    }
    // The on-device dataset hands over its own model.
    EXPECT_EQ(deliveries.targets[0].model.getSharedData(), onDevice->entries()[0].model.getSharedData());
}

TEST_F(RecognizerServiceSearch, AColourInvariantTargetComesFirstWithTheOthersUpToTheRoom) {
    // The frame shows a target whose colour-invariant image is a second target of the dataset.
    const Image8 plain = test::blockTexture(320, 240, 51);
    const Image8 frame = test::framePasting(plain, TooN::makeVector(160.0f, 120.0f));
    Image8 colorInvariantFrame;
    Image8::removeColor(frame, colorInvariantFrame);
    const Image8 shape = colorInvariantFrame.subImage(160, 120, 320, 240, 1);
    const auto dataset = test::onDeviceDataset({plain, shape}, {"plain", "shape"});
    ASSERT_TRUE(dataset);
    test::activate(*manager, 5, dataset);
    test::setProperties(*manager, 5, "shape", 1, false, true);

    struct Case {
        int room;
        std::vector<std::string> delivered;
    };
    for (const Case& c : {Case{2, {"shape", "plain"}}, Case{1, {"shape"}}}) {
        SCOPED_TRACE(c.room);
        deliveries.targets.clear();
        dataset->maxNumberOfTargets = c.room;
        deliver(frame);
        std::vector<std::string> names;
        for (const test::Deliveries::Target& target : deliveries.targets) {
            names.push_back(target.model->name);
            EXPECT_FALSE(target.model->colorInvariant);
        }
        EXPECT_EQ(names, c.delivered);
    }
}

TEST_F(RecognizerServiceSearch, MapCollectionsAreFoundByTheirRecognitionType) {
    const TooN::SE3<float> alignment(TooN::SO3<float>(TooN::makeVector(0.0f, 0.3f, 0.0f)),
                                     TooN::makeVector(0.1f, 0.2f, 1.5f));
    int alignmentCalls = 0;
    service->alignmentPoseProvider = [&](TooN::SE3<float>& pose) {
        ++alignmentCalls;
        pose = alignment;
    };
    struct Case {
        const char* name;
        int type;
        bool edgeModel;
        bool valid;
        int mapIndex;
        int alignmentCalls;
    };
    const Case cases[] = {
        {"alignment initialiser with an edge model: found where the alignment says", 0, true, true, 0, 1},
        {"alignment initialiser without an edge model: relocalised from the alignment", 0, false, false, 0, 1},
        {"object model without a model", 2, true, false, -1, 0},
        {"relocalisation", 1, true, false, 0, 0},
    };
    long id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.maps.clear();
        alignmentCalls = 0;
        ++id;
        const auto maps = test::oneMapCollection("object", c.edgeModel);
        test::activate(*manager, id, maps);
        test::setProperties(*manager, id, "*", c.type);
        deliver(scene->collectionFrame);
        manager->deactivateDataset(id);

        const Result3D& stored = service->results3d.at(id);
        EXPECT_EQ(stored.valid, c.valid);
        EXPECT_EQ(stored.mapIndex, c.mapIndex);
        EXPECT_EQ(alignmentCalls, c.alignmentCalls);
        ASSERT_EQ(deliveries.maps.size(), c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(deliveries.maps[0].id, id);
            EXPECT_EQ(deliveries.maps[0].dataset, maps);
            EXPECT_EQ(deliveries.maps[0].result.mapIndex, 0);
            EXPECT_EQ(test::poseDifference(deliveries.maps[0].result.pose, alignment), 0.0f);
            // Found without a search: nothing was matched.
            EXPECT_EQ(deliveries.maps[0].result.matches, 0);
        }
    }
}

TEST_F(RecognizerServiceSearch, ResultsAreKeptWhenRecognitionStoppedOrNobodyListens) {
    // Stopped while the pass runs: it finishes and keeps its results, but delivers none.
    test::activate(*manager, 2, test::oneMapCollection("object", true));
    test::setProperties(*manager, 2, "*", 0);
    service->alignmentPoseProvider = [this](TooN::SE3<float>&) { service->recognitionStopped = true; };
    deliver(scene->collectionFrame);
    EXPECT_TRUE(service->results3d.at(2).valid);
    EXPECT_TRUE(deliveries.maps.empty());
    EXPECT_FALSE(service->shouldRunRecognition());

    // Without callbacks.
    manager->deactivateDataset(2);
    service->recognitionStopped = false;
    service->onTargetRecognized = nullptr;
    service->onMapRecognized = nullptr;
    const auto onDevice = test::onDeviceDataset({scene->poster}, {"poster"});
    ASSERT_TRUE(onDevice);
    test::activate(*manager, 3, onDevice);
    deliver(scene->posterFrame);
    ASSERT_EQ(service->results2d[3].size(), 1u);
    EXPECT_TRUE(service->results2d[3][0].recognized);
    EXPECT_TRUE(deliveries.targets.empty());
}

TEST_F(RecognizerServiceSearch, ADatasetThatFailsToBeSearchedLeavesTheOthersSearched) {
    for (long id : {1L, 2L}) {
        test::activate(*manager, id, test::oneMapCollection("object", true));
        test::setProperties(*manager, id, "*", 0);
    }
    deliver(scene->collectionFrame);
    ASSERT_EQ(deliveries.maps.size(), 1u);
    EXPECT_EQ(deliveries.maps[0].id, 2);
    EXPECT_EQ(service->results3d.count(1), 0u);
    EXPECT_FALSE(service->recognitionRunning);

    // A pass that fails as a whole lets the next one run.
    manager->failStatus = true;
    EXPECT_THROW(service->recognize(), std::runtime_error);
    EXPECT_FALSE(service->recognitionRunning);
    manager->failStatus = false;
    service->recognize();
    EXPECT_EQ(deliveries.maps.size(), 2u);
}

}  // namespace
}  // namespace keldra
