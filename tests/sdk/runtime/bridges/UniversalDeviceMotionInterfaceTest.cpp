/*
 * Checks the device-motion bridge, whose rotation and orientation streams each have setup,
 * teardown, start and stop calls forwarded to their own installable handlers. Two static tables
 * pair each operation's installer with its caller through member-function pointers, so loops cover
 * all eight operations in a fixed order. The tests confirm that each call reaches only its own
 * handler and that start and stop without a handler complete at once with false. They also check
 * that samples reach the notify handlers sharing their data, and that samples are dropped when no
 * handler is set.
 */
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::DeviceMotionData;
using ovrix::sdk::DeviceOrientationEvent;
using ovrix::sdk::DeviceRotationEvent;
using Completion = std::function<void(bool)>;
using Calls = std::vector<std::string>;

// One start or stop operation of one stream: how to install its handler and how to call it.
struct CompletingOperation {
    // Used both as the recorded call and as the label of a failing case.
    std::string name;
    void (UniversalDeviceMotionInterface::*install)(UniversalDeviceMotionInterface::StartStopHandler);
    void (UniversalDeviceMotionInterface::*call)(Completion);
};

// Built once on first use; its fixed order is the order of the calls the tests expect.
const std::vector<CompletingOperation>& completingOperations() {
    static const std::vector<CompletingOperation> operations{
        {"start rotation", &UniversalDeviceMotionInterface::setRotationEventUpdatesStartHandler,
         &UniversalDeviceMotionInterface::startRotationEventUpdates},
        {"stop rotation", &UniversalDeviceMotionInterface::setRotationEventUpdatesStopHandler,
         &UniversalDeviceMotionInterface::stopRotationEventUpdates},
        {"start orientation", &UniversalDeviceMotionInterface::setOrientationEventUpdatesStartHandler,
         &UniversalDeviceMotionInterface::startOrientationEventUpdates},
        {"stop orientation", &UniversalDeviceMotionInterface::setOrientationEventUpdatesStopHandler,
         &UniversalDeviceMotionInterface::stopOrientationEventUpdates},
    };
    return operations;
}

// Setup and teardown take handlers without a completion, so they answer nothing.
struct PlainOperation {
    std::string name;
    void (UniversalDeviceMotionInterface::*install)(std::function<void()>);
    void (UniversalDeviceMotionInterface::*call)();
};

const std::vector<PlainOperation>& plainOperations() {
    static const std::vector<PlainOperation> operations{
        {"setup rotation", &UniversalDeviceMotionInterface::setRotationEventUpdatesSetupHandler,
         &UniversalDeviceMotionInterface::setupRotationEventUpdates},
        {"teardown rotation", &UniversalDeviceMotionInterface::setRotationEventUpdatesTeardownHandler,
         &UniversalDeviceMotionInterface::teardownRotationEventUpdates},
        {"setup orientation", &UniversalDeviceMotionInterface::setOrientationEventUpdatesSetupHandler,
         &UniversalDeviceMotionInterface::setupOrientationEventUpdates},
        {"teardown orientation", &UniversalDeviceMotionInterface::setOrientationEventUpdatesTeardownHandler,
         &UniversalDeviceMotionInterface::teardownOrientationEventUpdates},
    };
    return operations;
}

TEST(DeviceMotionBridge, EachStreamOperationReachesItsOwnHandler) {
    UniversalDeviceMotionInterface bridge;
    Calls calls;
    for (const PlainOperation& operation : plainOperations()) {
        (bridge.*operation.install)([&calls, name = operation.name] { calls.push_back(name); });
    }
    for (const CompletingOperation& operation : completingOperations()) {
        (bridge.*operation.install)([&calls, name = operation.name](Completion completion) {
            calls.push_back(name);
            // Completing synchronously puts "true" directly after the operation's name in the
            // record.
            completion(true);
        });
    }
    Calls expected;
    for (const PlainOperation& operation : plainOperations()) {
        (bridge.*operation.call)();
        expected.push_back(operation.name);
    }
    for (const CompletingOperation& operation : completingOperations()) {
        (bridge.*operation.call)([&calls](bool success) { calls.push_back(success ? "true" : "false"); });
        expected.push_back(operation.name);
        expected.push_back("true");
    }
    EXPECT_EQ(calls, expected);
}

TEST(DeviceMotionBridge, StartAndStopWithoutAHandlerCompleteAtOnceWithFailure) {
    UniversalDeviceMotionInterface bridge;
    for (const PlainOperation& operation : plainOperations()) {
        (bridge.*operation.call)();  // Nothing to do, nothing to answer.
    }
    for (const CompletingOperation& operation : completingOperations()) {
        std::vector<bool> outcomes;
        (bridge.*operation.call)([&outcomes](bool success) { outcomes.push_back(success); });
        EXPECT_EQ(outcomes, std::vector<bool>{false}) << operation.name;
        // Removed again: the same.
        (bridge.*operation.install)([](Completion) {});
        (bridge.*operation.install)(nullptr);
        outcomes.clear();
        (bridge.*operation.call)([&outcomes](bool success) { outcomes.push_back(success); });
        EXPECT_EQ(outcomes, std::vector<bool>{false}) << operation.name;
    }
}

DeviceMotionData sample(float first) {
    // The () zero-fills all 16 values; only the first is set so each sample can be recognised.
    DeviceMotionData data(new float[16]());
    data[0] = first;
    return data;
}

TEST(DeviceMotionBridge, SamplesReachTheServicesHandlersSharingTheirData) {
    UniversalDeviceMotionInterface bridge;
    std::vector<DeviceRotationEvent> rotations;
    std::vector<DeviceOrientationEvent> orientations;
    bridge.setNotifyNewRotationEventHandler([&](DeviceRotationEvent event) { rotations.push_back(event); });
    bridge.setNotifyNewOrientationEventHandler([&](DeviceOrientationEvent event) { orientations.push_back(event); });

    // Watches the rotation sample without keeping it alive.
    std::weak_ptr<float[]> rotationData;
    {
        const DeviceRotationEvent rotation(sample(1.0f));
        rotationData = rotation.getDeviceMotionData();
        bridge.notifyNewRotationEvent(rotation);
        bridge.notifyNewOrientationEvent(DeviceOrientationEvent(sample(2.0f)));
    }
    ASSERT_EQ(rotations.size(), 1u);
    ASSERT_EQ(orientations.size(), 1u);
    EXPECT_EQ(rotations[0].getDeviceMotionData()[0], 1.0f);
    EXPECT_EQ(orientations[0].getDeviceMotionData()[0], 2.0f);
    // The local event is gone after the block, so only the copy kept by the handler still holds
    // the data.
    EXPECT_FALSE(rotationData.expired()) << "the kept copy shares the sample";
    rotations.clear();
    // Clearing the kept copy releases the last owner of the sample.
    EXPECT_TRUE(rotationData.expired());
}

TEST(DeviceMotionBridge, SamplesWithoutAHandlerAreDropped) {
    UniversalDeviceMotionInterface bridge;
    std::weak_ptr<float[]> data;
    {
        const DeviceRotationEvent rotation(sample(1.0f));
        data = rotation.getDeviceMotionData();
        bridge.notifyNewRotationEvent(rotation);
        bridge.notifyNewOrientationEvent(DeviceOrientationEvent(sample(2.0f)));
    }
    // With no handler installed, nothing copies the event, so the sample is freed when the block
    // ends.
    EXPECT_TRUE(data.expired()) << "nobody kept it";
}

}  // namespace
}  // namespace ovrix::universal_sdk
