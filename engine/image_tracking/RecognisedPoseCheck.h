#pragma once

#include "engine/image_tracking/TemplateOptimizer.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"

#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

// The image tracker's own judgement of a recognised planar target on the frame it was
// recognised in, before recognition reports it: the pose is aligned with the frame as the
// tracker aligns a target its points do not pin down (its template optimiser, wide settings),
// and the tracker's final-pose check (TemplateOptimizer::judgePoseAt) decides whether the pose,
// aligned or as recognised, holds. A recognition from a small part of the target, or one whose
// pose lies off the part the frame shows, does not hold and is not reported; the tracker then
// starts from the pose the frame supports.
//
// Keeps one template optimiser per target model for the models of its last checks (the
// template pyramid is built at a model's first check), and a keyframe for frames that lack the
// half-size level the optimiser works on. Used by one thread at a time (the recognition pass);
// once a model and a frame size have been seen, a check allocates nothing.
class RecognisedPoseCheck {
public:
    // Models whose templates are kept; the least recently checked one makes room for another.
    static constexpr std::size_t kKeptModels = 8;

    // Whether `pose` (target to camera, the planar target of `model` in the plane z = 1, its
    // longer side spanning -0.5 to 0.5) holds on `frame`: its level 0 (grey, with the camera
    // model) is the recognition image; its level 1 is used when it is the half-size image, and
    // made from level 0 otherwise. On true, `pose` is the aligned pose when the alignment
    // succeeded and holds, else as given. A model without a target image has nothing to judge by
    // (as the tracker's check): true, the pose as given. A cylinder model or a frame without pixels
    // does not hold.
    bool holds(const KeyFrame& frame, const Model2d& model, TooN::SE3<float>& pose);

    // The judgement of the last check's reported pose.
    TemplateOptimizer::PoseJudgement lastJudgement;

private:
    struct Kept {
        Model2d model;
        std::unique_ptr<TemplateOptimizer> optimizer;
        std::uint64_t lastUse = 0;
    };

    // The optimiser of `model`, its template built at first use.
    TemplateOptimizer& optimizerOf(const Model2d& model);
    // `frame` when its level 1 is its half-size image, else `_frame` made from its level 0.
    const KeyFrame& withHalfLevel(const KeyFrame& frame);

    std::vector<Kept> _kept;
    std::uint64_t _uses = 0;
    KeyFrame _frame;
};

}  // namespace keldra
