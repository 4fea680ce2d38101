// The patch tracker on a recorded sequence of a low-texture target (RecordedBoard: Debian's
// visp-images-data, mire-2, a dark board with five white dots, 501 frames).
#include "engine/config/ConfigurationStore.h"
#include "tests/engine/image_tracking/support/RecordedBoard.h"
#include "tests/engine/image_tracking/support/RenderedSequence.h"

#include <gtest/gtest.h>

namespace keldra::test {
namespace {

// The final-pose check on the board where it was cut from: the true place holds, and the place
// moved 6 pixels along either axis is refuted, however little texture the board has.
TEST(PatchTrackerRecordedBoard, TheCheckConfirmsTheBoardWhereItIsAndRefutesItMovedAside) {
    const RecordedBoard board;
    if (!board.installed()) {
        GTEST_SKIP() << RecordedBoard::kMissing;
    }
    ConfigurationStore::reset();
    Model2d model = pictureModel(board.crop());
    const KeyFrame frame = preparedFrame(board.frame(1));
    const TooN::SE3<float> truth = RecordedBoard::startPose();
    TemplateOptimizer optimizer;
    optimizer.initialize(model, truth, false);
    const float area = static_cast<float>(RecordedBoard::kCropWidth * RecordedBoard::kCropHeight);
    EXPECT_TRUE(optimizer.judgePoseAt(frame, truth, area, -1).holds);
    // Six frame pixels at the target's depth (the plane lies one unit beyond its pose's origin).
    const float step = 6.0f * (truth.get_translation()[2] + 1.0f) / RecordedBoard::kFocalLength;
    for (const TooN::Vector<3, float>& moved :
         {TooN::makeVector(step, 0.0f, 0.0f), TooN::makeVector(-step, 0.0f, 0.0f), TooN::makeVector(0.0f, step, 0.0f),
          TooN::makeVector(0.0f, -step, 0.0f)}) {
        SCOPED_TRACE(::testing::Message() << "moved by (" << moved[0] / step * 6.0f << ", " << moved[1] / step * 6.0f
                                          << ") px");
        const TooN::SE3<float> aside(truth.get_rotation(), truth.get_translation() + moved);
        const TemplateOptimizer::PoseJudgement judgement = optimizer.judgePoseAt(frame, aside, area, -1);
        EXPECT_FALSE(judgement.holds);
        EXPECT_TRUE(judgement.refuted) << judgement.agreeing << " of " << judgement.inView << " cells agree, "
                                       << judgement.misaligned << " misaligned";
    }
}

}  // namespace
}  // namespace keldra::test
