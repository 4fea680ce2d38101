/*
 * Checks two small common-code types: RenderableCameraFrame's ready state and stored frame size,
 * through a subclass whose rendering overrides only count uploaded planes, and
 * CloudRecognitionData, which hands back the caller's own stream along with target name, height
 * and meta information.
 */
#include "common/camera/CloudRecognitionData.h"
#include "common/camera/RenderableCameraFrame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ovrix::common_code {
namespace {

// Stands in for a GPU frame: counts uploads instead of making textures.
class CountingRenderableFrame : public RenderableCameraFrame {
public:
    using RenderableCameraFrame::RenderableCameraFrame;
    const universal_sdk::FrameShaderSourceObject* getFrameShaderSourceObject() const override { return nullptr; }
    // Adds the plane count instead of uploading, so a test could check how many planes reached the
    // frame.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override {
        uploadedPlanes += static_cast<int>(planes.size());
    }
    void bind() override {}
    int uploadedPlanes = 0;
};

TEST(RenderableCameraFrame, ReadyOnlyWhileMarkedUpdated) {
    CountingRenderableFrame frame(ovrix::sdk::Size<int>{640, 480});
    EXPECT_EQ(frame.getFrameSize(), (ovrix::sdk::Size<int>{640, 480}));
    EXPECT_FALSE(frame.readyForUse());
    // readyForUse follows setUpdated in both directions.
    frame.setUpdated(true);
    EXPECT_TRUE(frame.readyForUse());
    frame.setUpdated(false);
    EXPECT_FALSE(frame.readyForUse());

    // Built without a size, the frame reports 0 by 0.
    const CountingRenderableFrame unsized;
    EXPECT_EQ(unsized.getFrameSize(), (ovrix::sdk::Size<int>{0, 0}));
}

TEST(CloudRecognitionData, HandsOutTheCallersOwnStream) {
    std::stringstream collection("oxc-bytes");
    const universal_sdk::CloudRecognitionData data(collection, "poster", 297, "{\"shop\":1}");
    std::string word(3, ' ');
    data.getCloudTargetCollection().read(&word[0], 3);
    EXPECT_EQ(word, "oxc");
    // The position moved in the caller's stream, so the data holds that stream itself, and the
    // stream must outlive it.
    EXPECT_EQ(collection.tellg(), 3) << "reading through the data advanced the caller's stream";
    EXPECT_EQ(data.getTargetName(), "poster");
    EXPECT_EQ(data.getPhysicalHeight(), 297);
    EXPECT_EQ(data.getMetaInformation(), "{\"shop\":1}");
}

}  // namespace
}  // namespace ovrix::common_code
