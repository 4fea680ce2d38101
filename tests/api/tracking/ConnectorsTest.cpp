/*
 * Tests the image and object tracker observer connectors, which turn the SDK's per-target
 * callbacks into delegate messages. Each message carries one app-side object per recognized
 * target, and that object lives from recognition until loss. The recording delegates append one
 * text line per message, along with the sender and target object, so a test can compare message
 * order and object identity across recognize, track and lose. The fakes from TrackingFakes act as
 * the SDK's targets, and a test changes their pose or distance between calls. The tests cover pose
 * conversion, projection updates, distance messages, unknown targets, optional messages and a
 * delegate or tracker that has gone away.
 */
#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTargetDelegate.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "api/tracking/OXObjectTarget.h"
#include "api/tracking/OXObjectTracker.h"
#include "api/tracking/OXObjectTrackerDelegate.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/ObjectTrackerObserverConnector.h"
#include "platform/compat/foundation/NSLog.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

using ovrix::ios::ImageTrackerObserverConnector;
using ovrix::ios::ObjectTrackerObserverConnector;
using ovrix::sdk::ExtendedTrackingQuality;

// Element i is first + i, so projectionOf(1) is 1..16 and projectionOf(100) is 100..115. Because
// the two never share a value, a mixed-up projection shows at once.
GLKMatrix4 projectionOf(float first) {
    GLKMatrix4 projection{};
    for (int i = 0; i < 16; ++i) {
        projection.m[i] = first + static_cast<float>(i);
    }
    return projection;
}

// The 16 floats of a pose within a float's rounding of a turned axis.
void expectPose(const std::vector<float>& actual, const std::vector<float>& expected) {
    // The assert stops the test before the loop can index past the end of the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "element " << i;
    }
}

// Matches any log line that contains text as a substring. The fixtures clear the log, so lines
// from earlier tests cannot match.
bool logged(const std::string& text) {
    const std::vector<std::string> lines = ovrix::compat::systemLogLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// One line per message, and the target object of each target message.
class RecordingImageTrackerDelegate : public OXImageTrackerDelegate {
public:
    // With false, none of the three optional selectors is registered. This gives a delegate whose
    // recorder must stay empty when the connector delivers those optional messages.
    explicit RecordingImageTrackerDelegate(bool announcesOptional) {
        if (announcesOptional) {
            addSelector("imageTrackerDidLoadTargets:");
            addSelector("imageTracker:didFailToLoadTargets:");
            addSelector("imageTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:");
        }
    }
    void imageTrackerDidLoadTargets(OXImageTracker* tracker) override { add("loaded", tracker); }
    void imageTracker(OXImageTracker* tracker, const NSError& error) override {
        // The line joins the domain and the code, for example "failed com.ovrix.top 1001". The
        // error is also kept so a test can look into its userInfo.
        add("failed " + error.domain() + " " + std::to_string(error.code()), tracker);
        errors.push_back(error);
    }
    void imageTrackerDidRecognizeImage(OXImageTracker* tracker, std::shared_ptr<OXImageTarget> target) override {
        add("recognized", tracker, target);
        // onRecognize runs inside the recognize message, so a test can call back into the
        // connector while a delivery is in progress.
        if (onRecognize) {
            onRecognize();
        }
    }
    void imageTrackerDidTrackImage(OXImageTracker* tracker, std::shared_ptr<OXImageTarget> target) override {
        // The same object arrives with every track message, so its pose is copied now. Reading it
        // later would show only the latest pose.
        modelViews.push_back(matrixValues(target->modelView()));
        add("tracked", tracker, target);
    }
    void imageTrackerDidLoseImage(OXImageTracker* tracker, std::shared_ptr<OXImageTarget> target) override {
        // The name and distance are read during the lose message, which shows whether the SDK's
        // target is still attached at that moment.
        namesAtLoss.push_back(target->name() + " " + std::to_string(target->distanceToTarget()));
        add("lost", tracker, target);
    }
    // from and to arrive already converted. Average becomes 0, Good becomes 1, and both Bad and
    // the out-of-range 5 become -1.
    void imageTracker(OXImageTracker* tracker, const std::string& name, NSInteger from, NSInteger to) override {
        add("quality " + name + " " + std::to_string(from) + " " + std::to_string(to), tracker);
    }

    // The three vectors stay index-aligned: a message without a target still pushes a null target.
    void add(std::string what, OXImageTracker* tracker, std::shared_ptr<OXImageTarget> target = nullptr) {
        messages.push_back(std::move(what));
        senders.push_back(tracker);
        targets.push_back(std::move(target));
    }

    std::vector<std::string> messages;
    std::vector<OXImageTracker*> senders;
    std::vector<std::shared_ptr<OXImageTarget>> targets;
    std::vector<std::vector<float>> modelViews;
    std::vector<std::string> namesAtLoss;
    std::vector<NSError> errors;
    std::function<void()> onRecognize;
};

class RecordingObjectTrackerDelegate : public OXObjectTrackerDelegate {
public:
    explicit RecordingObjectTrackerDelegate(bool announcesOptional) {
        if (announcesOptional) {
            addSelector("objectTrackerDidLoadTargets:");
            addSelector("objectTracker:didFailToLoadTargets:");
            addSelector("objectTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:");
        }
    }
    // Load and fail messages go only into messages. For this delegate, therefore, senders and
    // targets are aligned with the recognize, track and lose messages alone.
    void objectTrackerDidLoadTargets(OXObjectTracker*) override { messages.push_back("loaded"); }
    void objectTracker(OXObjectTracker*, const NSError& error) override {
        messages.push_back("failed " + std::to_string(error.code()));
    }
    void objectTrackerDidRecognizeObject(OXObjectTracker* tracker, std::shared_ptr<OXObjectTarget> target) override {
        add("recognized", tracker, std::move(target));
    }
    void objectTrackerDidTrackObject(OXObjectTracker* tracker, std::shared_ptr<OXObjectTarget> target) override {
        add("tracked", tracker, std::move(target));
    }
    void objectTrackerDidLoseObject(OXObjectTracker* tracker, std::shared_ptr<OXObjectTarget> target) override {
        add("lost", tracker, std::move(target));
    }
    void objectTracker(OXObjectTracker*, const std::string& name, NSInteger from, NSInteger to) override {
        messages.push_back("quality " + name + " " + std::to_string(from) + " " + std::to_string(to));
    }

    void add(std::string what, OXObjectTracker* tracker, std::shared_ptr<OXObjectTarget> target) {
        messages.push_back(std::move(what));
        senders.push_back(tracker);
        targets.push_back(std::move(target));
    }

    std::vector<std::string> messages;
    std::vector<OXObjectTracker*> senders;
    std::vector<std::shared_ptr<OXObjectTarget>> targets;
};

// Records the distance and both target names, for example "130 poster card".
class DistanceDelegate : public OXImageTargetDelegate {
public:
    DistanceDelegate() { addSelector("didRecognizeDistanceChange:betweenImageTarget:andImageTarget:"); }
    void didRecognizeDistanceChange(NSInteger distance, std::shared_ptr<OXImageTarget> first,
                                    std::shared_ptr<OXImageTarget> second) override {
        messages.push_back(std::to_string(distance) + " " + first->name() + " " + second->name());
    }
    std::vector<std::string> messages;
};

class ImageConnectorTest : public testing::Test {
protected:
    // Clears the log, links the tracker back into the connector, and installs the projection 1..16
    // that every new object starts with.
    ImageConnectorTest() {
        ovrix::compat::clearSystemLog();
        connector->setImageTracker(tracker);
        connector->setProjectionMatrix(projectionOf(1));
    }
    // Clears the log again so this test's lines cannot leak into the next one.
    ~ImageConnectorTest() override { ovrix::compat::clearSystemLog(); }

    // Declaration order matters: the connector is built from this delegate, and the tracker is
    // then built from the connector.
    std::shared_ptr<RecordingImageTrackerDelegate> delegate = std::make_shared<RecordingImageTrackerDelegate>(true);
    std::shared_ptr<ImageTrackerObserverConnector> connector = std::make_shared<ImageTrackerObserverConnector>(delegate);
    std::shared_ptr<OXImageTracker> tracker =
        std::make_shared<OXImageTracker>(std::make_shared<FakeImageTracker>(), std::shared_ptr<OXTargetCollectionResource>(),
                                         connector, nullptr);
    FakeImageTarget poster{"poster", 1};
    FakeImageTarget card{"card", 2};
    FakeImageTarget flyer{"flyer", 3};
};

// Follows one poster through recognize, track, track and lose. Its distance changes along the way,
// so the test can check what the delegate sees at loss.
TEST_F(ImageConnectorTest, OneObjectFromRecognitionToLossWithAdjustedPoses) {
    poster.pose = translation(1, 2, 3);
    connector->recognizedTarget(poster);
    poster.pose = translation(4, 5, 6);
    poster.distance = 300;
    connector->trackedTarget(poster);
    poster.pose = translation(7, 8, 9);
    poster.distance = 310;
    connector->trackedTarget(poster);
    connector->lostTarget(poster);

    // The assert comes before indexing targets and modelViews by position.
    ASSERT_EQ(delegate->messages, (std::vector<std::string>{"recognized", "tracked", "tracked", "lost"}));
    // Every one of the four messages must carry this same object, sent by the fixture's tracker.
    const std::shared_ptr<OXImageTarget> object = delegate->targets[0];
    for (size_t i = 0; i < delegate->targets.size(); ++i) {
        EXPECT_EQ(delegate->targets[i], object) << i;
        EXPECT_EQ(delegate->senders[i], tracker.get()) << i;
    }
    // The pose turned by -90 degrees about x: the axes y and z swap, z's sign flips.
    ASSERT_EQ(delegate->modelViews.size(), 2u);
    // The translation (4, 5, 6) stays in elements 12..14. The rotation is multiplied on the right
    // of a pure translation, so it changes only the upper 3x3 part.
    expectPose(delegate->modelViews[0], {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 4, 5, 6, 1});
    expectPose(delegate->modelViews[1], {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 7, 8, 9, 1});
    // The object kept the projection the fixture set in its constructor.
    EXPECT_EQ(matrixValues(object->projection()), matrixValues(projectionOf(1).m));
    EXPECT_EQ(object->modelViewProjection(), nullptr) << "connectors give no model-view-projection matrix";
    EXPECT_EQ(delegate->namesAtLoss, (std::vector<std::string>{"poster 310"})) << "still attached during the lose message";
}

TEST_F(ImageConnectorTest, RecognitionPoseIsConvertedBeforeTheFirstMessage) {
    poster.pose = translation(1, 2, 3);
    connector->recognizedTarget(poster);
    ASSERT_EQ(delegate->targets.size(), 1u);
    expectPose(matrixValues(delegate->targets[0]->modelView()), {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, 2, 3, 1});
    // Recognition installs exactly one distance handler on the SDK's target.
    EXPECT_EQ(poster.distanceHandlerSets, 1);
}

// After loss, the object answers from the value it last saw (250), not from the fake's new 9999.
TEST_F(ImageConnectorTest, AfterLossTheObjectIsDetachedAndReRecognitionMakesANewOne) {
    poster.distance = 250;
    connector->recognizedTarget(poster);
    connector->trackedTarget(poster);
    connector->lostTarget(poster);
    const std::shared_ptr<OXImageTarget> first = delegate->targets[0];
    poster.distance = 9999;  // the SDK's target is gone for the object
    EXPECT_EQ(first->distanceToTarget(), 250);

    connector->recognizedTarget(poster);
    ASSERT_EQ(delegate->targets.size(), 4u);
    // A second recognition of the same target produces a new object, which reads the fake's
    // current distance.
    EXPECT_NE(delegate->targets[3], first);
    EXPECT_EQ(delegate->targets[3]->distanceToTarget(), 9999);
}

// The indices work out as follows: recognize poster, card and flyer give 0, 1 and 2; losing flyer
// gives 3, the same object as 2; recognizing flyer again gives 4, a new object. So the mapped
// objects are 0, 1 and 4.
TEST_F(ImageConnectorTest, ProjectionChangeReachesEveryMappedObject) {
    connector->recognizedTarget(poster);
    connector->recognizedTarget(card);
    connector->recognizedTarget(flyer);
    connector->lostTarget(flyer);
    connector->recognizedTarget(flyer);
    connector->setProjectionMatrix(projectionOf(100));
    const std::vector<float> expected = matrixValues(projectionOf(100).m);
    std::vector<std::shared_ptr<OXImageTarget>> mapped = {delegate->targets[0], delegate->targets[1], delegate->targets[4]};
    for (const auto& object : mapped) {
        EXPECT_EQ(matrixValues(object->projection()), expected) << object->name();
    }
    EXPECT_EQ(matrixValues(delegate->targets[2]->projection()), matrixValues(projectionOf(1).m)) << "a lost object is left alone";
}

TEST_F(ImageConnectorTest, DelegateMayChangeTheProjectionInsideItsMessages) {
    delegate->onRecognize = [this] { connector->setProjectionMatrix(projectionOf(50)); };
    connector->recognizedTarget(poster);  // would deadlock if the message ran under the map's lock
    EXPECT_EQ(matrixValues(delegate->targets[0]->projection()), matrixValues(projectionOf(50).m));
}

// card was never recognized, so tracking or losing it finds nothing in the map and only writes to
// the log.
TEST_F(ImageConnectorTest, UnknownTargetIsLoggedAndChangesNothing) {
    connector->recognizedTarget(poster);
    connector->trackedTarget(card);
    connector->lostTarget(card);
    EXPECT_EQ(delegate->messages, (std::vector<std::string>{"recognized"}));
    EXPECT_TRUE(logged("Unable to match cpp image target to objc image target"));
    // poster's entry survived the failed lookups and can still be tracked.
    connector->trackedTarget(poster);
    EXPECT_EQ(delegate->messages.back(), "tracked") << "the map is untouched";
}

TEST_F(ImageConnectorTest, OptionalMessagesReachOnlyADelegateThatAnnouncedThem) {
    connector->finishedLoadingTargets();
    // A chained cause with code 7, which must come out under NSUnderlyingErrorKey on the converted
    // error.
    auto cause = std::make_unique<ovrix::sdk::Error>(7, "com.ovrix.cause", "no file", nullptr, true);
    connector->failedLoadingTargets(ovrix::sdk::Error(1001, "com.ovrix.top", "cannot load", std::move(cause), true));
    // Average and the out-of-range 5 give "0 -1"; Bad and Good give "-1 1".
    connector->updatedExtendedTrackingQuality(poster, ExtendedTrackingQuality::Average, static_cast<ExtendedTrackingQuality>(5));
    connector->updatedExtendedTrackingQuality(poster, ExtendedTrackingQuality::Bad, ExtendedTrackingQuality::Good);
    EXPECT_EQ(delegate->messages, (std::vector<std::string>{"loaded", "failed com.ovrix.top 1001", "quality poster 0 -1",
                                                            "quality poster -1 1"}));
    const NSError* underlying = delegate->errors.at(0).userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(underlying, nullptr) << "the error keeps its cause";
    EXPECT_EQ(underlying->code(), 7);

    // A second connector over a delegate that announced nothing; it needs no tracker to deliver
    // these messages.
    auto requiredOnly = std::make_shared<RecordingImageTrackerDelegate>(false);
    auto plain = std::make_shared<ImageTrackerObserverConnector>(requiredOnly);
    plain->finishedLoadingTargets();
    plain->failedLoadingTargets(ovrix::sdk::Error(1, "d", "m", nullptr, true));
    plain->updatedExtendedTrackingQuality(poster, ExtendedTrackingQuality::Bad, ExtendedTrackingQuality::Good);
    EXPECT_TRUE(requiredOnly->messages.empty());
}

// The handler reports to the delegate of the first argument's object, and only while both targets
// are in the map.
TEST_F(ImageConnectorTest, DistanceChangeReachesTheFirstTargetsDelegateOnlyWhenBothAreMapped) {
    connector->recognizedTarget(poster);
    auto distances = std::make_shared<DistanceDelegate>();
    delegate->targets[0]->setDelegate(distances);
    ASSERT_TRUE(poster.distanceHandler);
    poster.distanceHandler(120, poster, card);  // card not mapped
    EXPECT_TRUE(distances->messages.empty());
    connector->recognizedTarget(card);
    poster.distanceHandler(130, poster, card);
    card.distanceHandler(140, card, poster);  // card's object has no delegate
    EXPECT_EQ(distances->messages, (std::vector<std::string>{"130 poster card"}));
    // Once card is lost it leaves the map, so a later distance change between the two is dropped
    // again.
    connector->lostTarget(card);
    poster.distanceHandler(150, poster, card);
    EXPECT_EQ(distances->messages.size(), 1u);
}

// Releasing the fixture's tracker or delegate silences messages, but the map keeps updating its
// objects.
TEST_F(ImageConnectorTest, GoneDelegateOrTrackerDropsMessagesButKeepsTheMap) {
    connector->recognizedTarget(poster);
    const std::shared_ptr<OXImageTarget> object = delegate->targets[0];
    tracker.reset();
    connector->trackedTarget(poster);
    // After the fixture releases its tracker, the message names no sender.
    EXPECT_EQ(delegate->senders.back(), nullptr) << "a gone tracker is named as nil";
    delegate.reset();
    poster.pose = translation(1, 1, 1);
    connector->trackedTarget(poster);
    // Element 12 is the x of the translation. The converted pose keeps the translation (1, 1, 1),
    // which shows the object was updated with no delegate to tell.
    EXPECT_EQ(object->modelView()[12], 1.0f) << "the object is still updated";
    connector->lostTarget(poster);
    // The lose still found poster in the map, so no mismatch was logged.
    EXPECT_FALSE(logged("Unable to match"));
}

// Object targets carry their name and three scales, and their poses are turned by half a turn
// about y: x and z flip sign while the translation is kept.
TEST(ObjectConnector, OneObjectWithNameScalesAndPosesTurnedAboutY) {
    auto delegate = std::make_shared<RecordingObjectTrackerDelegate>(false);
    auto connector = std::make_shared<ObjectTrackerObserverConnector>(delegate);
    auto tracker = std::make_shared<OXObjectTracker>(std::make_shared<FakeObjectTracker>(), nullptr, connector, nullptr);
    connector->setObjectTracker(tracker);
    connector->setProjectionMatrix(projectionOf(1));
    FakeObjectTarget chair("chair", {1.5f, 2.5f, 3.5f});
    FakeObjectTarget table("table", {1, 1, 1});

    chair.pose = translation(1, 2, 3);
    connector->recognizedTarget(chair);
    connector->recognizedTarget(table);
    connector->trackedTarget(chair);
    // table is still mapped when the projection changes; chair's first object is too, until it is
    // lost on the next line.
    connector->setProjectionMatrix(projectionOf(40));
    connector->lostTarget(chair);
    connector->recognizedTarget(chair);
    // The delegate announced no optional messages, so neither this call nor the next adds a line.
    connector->updatedExtendedTrackingQuality(chair, ExtendedTrackingQuality::Good, ExtendedTrackingQuality::Bad);
    connector->finishedLoadingTargets();

    ASSERT_EQ(delegate->messages,
              (std::vector<std::string>{"recognized", "recognized", "tracked", "lost", "recognized"}));
    const std::shared_ptr<OXObjectTarget> object = delegate->targets[0];
    EXPECT_EQ(delegate->targets[2], object);
    EXPECT_EQ(delegate->targets[3], object);
    EXPECT_NE(delegate->targets[4], object) << "a new recognition makes a new object";
    EXPECT_EQ(delegate->senders[0], tracker.get());
    EXPECT_EQ(object->name(), "chair");
    EXPECT_EQ(object->xScale(), 1.5);
    EXPECT_EQ(object->yScale(), 2.5);
    EXPECT_EQ(object->zScale(), 3.5);
    expectPose(matrixValues(object->modelView()), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 2, 3, 1});
    EXPECT_EQ(object->modelViewProjection(), nullptr);
    EXPECT_EQ(matrixValues(object->projection()), matrixValues(projectionOf(40).m));
    // table's object, which stayed mapped, also took the projection set after its recognition.
    EXPECT_EQ(matrixValues(delegate->targets[1]->projection()), matrixValues(projectionOf(40).m));
}

// A delegate that announced the optional messages receives them all, while track and lose on an
// unrecognized target only log.
TEST(ObjectConnector, OptionalMessagesQualityAndUnknownTargets) {
    ovrix::compat::clearSystemLog();
    auto delegate = std::make_shared<RecordingObjectTrackerDelegate>(true);
    auto connector = std::make_shared<ObjectTrackerObserverConnector>(delegate);
    FakeObjectTarget chair("chair", {1, 1, 1});
    connector->trackedTarget(chair);
    connector->lostTarget(chair);
    connector->finishedLoadingTargets();
    connector->failedLoadingTargets(ovrix::sdk::Error(1001, "d", "m", nullptr, true));
    // The out-of-range 5 converts to -1 and Good to 1, giving "quality chair -1 1".
    connector->updatedExtendedTrackingQuality(chair, static_cast<ExtendedTrackingQuality>(5), ExtendedTrackingQuality::Good);
    EXPECT_EQ(delegate->messages, (std::vector<std::string>{"loaded", "failed 1001", "quality chair -1 1"}));
    EXPECT_TRUE(logged("Unable to match cpp object target to objc object target"));
    // There is no fixture here, so the test clears the log itself before leaving.
    ovrix::compat::clearSystemLog();
}

}  // namespace
}  // namespace ovrix::api::test
