#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/image_tracking/SBImage.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/optimization/TrustRegionControl.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {

class KeyFrame;
class Model2d;
struct Model2dData;

// Aligns a planar template (one level of an SBImage) with one pyramid level of a camera frame
// by estimating the pose that carries the template plane into the camera, minimising robustly
// weighted photometric residuals between the template and the frame sampled through the pose's
// homography.
//
// Geometry. A template level of w x h pixels has the normalising size m = max(w, h); its plane
// coordinates are u = (x - w/2) / m, v = (y - h/2) / m, the point (u, v, 1) of the template
// frame, so the longer side spans [-0.5, 0.5]. `pose` maps template-frame points into the
// camera: X_cam = R X + t. Template pixels reach frame pixels through the homography
// K (R + t e3^T) planeFromTemplate, K the frame camera's pixel matrix (its
// `spaceConversionMatrix`); lens distortion is not applied.
//
// One evaluation of the photometric system (getSystem) samples the frame onto the template grid
// (warpOpt), takes each template pixel's photometrically normalised residual and its Jacobian
// with respect to a pose increment (calculateResidualsAndJacobiansOpt), estimates a robust scale
// (calculateSigma) and accumulates the weighted 6 x 6 normal equations and the cost
// (calculateWeightsAndSetupEquationSystemOpt). The increment (translation x, y, z, rotation x,
// y, z) acts in the template frame: the pose after a step delta is pose * T(delta). The linear
// model of a residual after that step is r - J delta, so solving H delta = b moves the sampled
// frame values towards the template values.
//
// Photometric normalisation: per pixel by the four photometric maps when they all have the
// template level's size, otherwise globally by the median and the interquartile range of the
// sampled frame values and of the template values, which every warp recomputes.
//
// A run (optimizeWithModel) evaluates the system at the given pose, then tries up to
// `maxIterations` Levenberg-Marquardt steps: the damped normal equations solved by Cholesky, a
// step accepted by its quality (the actual over the predicted decrease, also against a
// nonmonotonic reference cost, `stepControl`), the radius grown after a good step and cut after
// a rejected one. A step shorter than 1e-4 ends the loop. The last accepted pose is then checked
// by normalised cross-correlation (verifyWithNCC) on a grid of cells of about 8 pixels: cells
// that do not look like the template count as occluded, and the rest must correlate over the
// whole template or on average per cell. The verification leaves, for the next run on a level of
// the same size, per-pixel photometric maps made from the unoccluded cells and an occlusion map
// that keeps occluded pixels out of the next warp.
//
// Users: the patch tracker initialises the optimiser from the recognised target and refines the
// target's pose once a frame with `optimize`; the motion model runs `optimizeWithModel` with
// one-level templates of its own. Results of the last run: `acceptedSteps`, `finalCost` and
// `occludedFraction`.
//
// A run keeps its buffers, warped image, camera and cell lists between runs: once the level
// size has been seen it allocates nothing. The optimiser is used by one thread, the one that
// runs its owner; it is never copied (the scratch would be shared).
class TemplateOptimizer {
public:
    using Matrix3 = TooN::Matrix<3, 3, float, TooN::RowMajor>;
    using Matrix6 = TooN::Matrix<6, 6, float, TooN::RowMajor>;
    using Vector6 = TooN::Vector<6, float>;
    using JacobianRow = std::array<float, 6>;

    // Settings that users assign as a whole before a run.
    struct Config {
        // Robust loss and scale rule of the weights; NoLoss is plain least squares, unit scale.
        EstimatorType estimatorType = EstimatorType::NoLoss;
        // Factor of the robust scale.
        float sigmaFactor = 1.4826f;
        // Trust-region steps tried per run.
        int maxIterations = 10;
        // Acceptance thresholds of the verification: the correlation over the whole template and
        // the mean correlation of its grid cells.
        double minGlobalNcc = 0.7;
        double minCellNcc = 0.7;
        // Template pixels reach the plane through the inverse camera matrix instead of the
        // template size.
        bool useCameraIntrinsics = false;
        // Trust-region radius at the start of every run.
        double initialRadius = 100.0;
        // Cell score above which a verification grid cell counts as occluded.
        float occlusionThreshold = 0.8f;
        // Align against the frame's colour-invariant level when it has an image.
        bool useColorInvariantLevel = false;
    };

    // The warped value of a template pixel without a frame sample.
    static constexpr float kInvalidSample = -9e10f;
    // Warped values at or above this have a sample; a sum with an invalid one falls below it.
    static constexpr float kValidSampleFloor = -9999.9f;
    // A system needs more valid template pixels than this.
    static constexpr int kMaxRefusedPixels = 9;

    // Size of a verification grid cell: a level has floor(max(w, h) / 8) cells a side.
    static constexpr int kCellSize = 8;

    // How a verification judged a pose: its decision; whether it got as far as the correlations
    // (too many cells looking occluded, too few pixels or cell correlations left refuse before);
    // the correlation over the whole template and the mean correlation of the cells, both over
    // the cells that do not look occluded (not numbers when too few pixels are left to
    // correlate); and the share of cells that look occluded.
    struct Agreement {
        bool accepted = false;
        bool correlated = false;
        double globalNcc = std::numeric_limits<double>::quiet_NaN();
        double meanCellNcc = std::numeric_limits<double>::quiet_NaN();
        float occludedFraction = 1.0f;
    };

    // How the final-pose check judged a pose, over the cells of the template level's grid that
    // are in view (most of their pixels land in the frame, away from its edges) and have texture
    // to tell by: those that agree with the frame; those that do not and are counted against
    // the pose (the frame shows them at a shift from where the pose puts them, or they form a
    // band along the frame's edge or the target's own edge, or a fragment too small to be an
    // occluder); and those an occluder explains (a block of cells, not only along an edge,
    // whose frame content matches the target at no nearby shift).
    struct PoseJudgement {
        bool holds = false;
        // Not holding, and beyond doubt: too little of the target in view, fewer cells agree than
        // a holding pose needs, a quarter or more of the agreeing and counted-against cells (at
        // least 3) are counted against it, or any is counted against it while few are in view.
        bool refuted = true;
        // The share of the level's cells (of any texture) that are in view.
        float viewShare = 0.0f;
        int inView = 0;
        int agreeing = 0;
        int misaligned = 0;
        int occluded = 0;
    };

    TemplateOptimizer();
    TemplateOptimizer(const TemplateOptimizer&) = delete;
    TemplateOptimizer& operator=(const TemplateOptimizer&) = delete;
    virtual ~TemplateOptimizer();

    // No photometric maps and no occlusion (every map 0 x 0); no results of a last run.
    void reset();

    // Takes `initialPose` (rotation re-orthonormalised) and builds `templateImage`, three levels,
    // from the model's target image and its mask; a model without a mask gets, with
    // `whiteBackground`, the mask of the white background around the target
    // (extractTransparencyWhite), otherwise every pixel is usable.
    void initialize(Model2d& model, TooN::SE3<float> initialPose, bool whiteBackground);

    // Refines `poseToRefine` against level 1 of `keyFrame` with the optimiser's own template, at
    // `templateLevel`, or with -1 at the level whose pixel count is nearest a quarter of
    // `targetArea` (the target's area in frame level-0 pixels, so a quarter is its area at
    // level 1), the coarser of two equally near. Restarts the step control first. As
    // optimizeWithModel; also false, with nothing touched, before `initialize`.
    bool optimize(KeyFrame keyFrame, TooN::SE3<float>& poseToRefine, float targetArea, int templateLevel);

    // One run of `templ`'s level `templateLevel` against level `frameLevel` of `keyFrame` (its
    // colour-invariant level when `useColorInvariantLevel` is set and that level has an image),
    // from `poseToRefine`. True when the run completed and the verification accepts it. Whenever
    // the loop completes, `poseToRefine` receives the refined pose (rotation re-orthonormalised),
    // accepted or not. False with `poseToRefine` unchanged when the system has too few valid
    // pixels or a step is not a number; false with `poseToRefine` and the optimiser untouched
    // when the template lacks the level, the frame level is outside 0 to 3 or its image is empty.
    bool optimizeWithModel(const KeyFrame& keyFrame, SBImage& templ, TooN::SE3<float>& poseToRefine,
                           int templateLevel, int frameLevel);

    // Whether the template level `templ` (with its mask) matches `frame` sampled through
    // `homography`. Replaces the photometric maps, the occlusion map and `occludedFraction` (see
    // the class comment): the maps become the template level's size; the scale maps read the
    // tiny float whose bytes are all 1 (about 2.4e-38) where no unoccluded cell sets them, so
    // those pixels weigh practically nothing in the next run. A level under 8 pixels on its
    // longer side has no grid: false, the maps cleared, `occludedFraction` kept. Otherwise false
    // when three quarters or more of the cells look occluded, when fewer than 50 valid pixels,
    // or fewer than a fifth of them, lie in unoccluded cells, or when neither the correlation
    // over the whole template reaches `minGlobalNcc` nor the mean cell correlation `minCellNcc`.
    bool verifyWithNCC(const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& templ,
                       const BaseLayer<unsigned char>& mask, const Matrix3& homography);

    // The verification of `pose` against level 1 of `keyFrame` with the optimiser's own template
    // at `templateLevel`, or with -1 at the level `optimize` picks for `targetArea`, under the
    // settings' thresholds and occlusion threshold: what verifyWithNCC would decide there.
    // Changes nothing a later run or verification reads (the photometric maps, the occlusion
    // map, `occludedFraction`, the last run's results), so a pose can be judged between runs.
    // Not accepted, with no correlations, before `initialize`, for a level the template lacks or
    // that is under 8 pixels on its longer side, or a frame without level 1. Once a level size
    // has been seen it allocates nothing.
    Agreement agreementAt(const KeyFrame& keyFrame, const TooN::SE3<float>& pose, float targetArea, int templateLevel);

    // The final-pose check of `pose` against level 1 of `keyFrame` with the optimiser's own
    // template at `templateLevel`, or with -1 at the level `optimize` picks for `targetArea` (the
    // target's area in level-0 pixels). The template level is cut into cells of about 10 frame
    // pixels a side (no finer than the verification's grid); pixels landing within 2 pixels of
    // the frame's edges are not judged. A textured cell in view agrees when it correlates with the
    // frame at 0.9 or more; at 0.5 or more, unless a place 2 frame pixels or more away (within 4)
    // matches it at 0.7 or more and better by 0.35, which makes it misaligned (smooth shading
    // correlates well off its place). One below 0.5 is searched for within 4 frame pixels: found
    // there (correlation 0.7 or more) at 2 pixels or more, it is misaligned; found nearer, it
    // agrees; not found, it is occluded if it belongs to a block of at least 4 such cells that is
    // not only along the frame's edge or the target's own edge, else misaligned. The pose holds when at
    // least a fifth of the target's cells are in view, at least 6 cells agree, they are at least a
    // quarter of the textured cells in view, and at most a tenth of the agreeing and misaligned
    // cells are misaligned: a target whose part in view is off fails however much of it is out of
    // view, and one behind a hand holds on the part the hand leaves. Nothing holds for a frame
    // without level 1, before `initialize` or for a level under 8 pixels on its longer side.
    // Changes nothing a later run reads; once a level size has been seen it allocates nothing.
    PoseJudgement judgePoseAt(const KeyFrame& keyFrame, const TooN::SE3<float>& pose, float targetArea,
                              int templateLevel);

    // Flags the occluded cells of a g x g grid of cells of cellWidth x cellHeight pixels (cell
    // (i, j) at index i g + j, from the statistics of each cell's valid pixels: count, means and
    // sample deviations of the warped and the template values) into `flags`, sets
    // `occludedFraction` to their share and writes `occlusionMap` (the template's size): zero
    // when at most 7 % of the cells are flagged, else 1 on every flagged cell, a flagged cell of
    // the last row or column reaching down or right to the template's edge. A cell is flagged
    // when it has fewer than 2 valid pixels, or when the mean absolute difference of its
    // standardised template and warped values exceeds `occlusionThreshold`. Then, in place and
    // in raster order: a flagged interior cell whose four neighbours are unflagged is cleared
    // (g >= 3); row 0 takes the flags of row 1; the last row those of the row above; column 0
    // those of column 1, the last column those of the column before it; an interior cell whose
    // four neighbours are flagged becomes flagged. True when fewer than three quarters of the
    // cells are flagged; false, nothing written, when the lists or images do not fit the grid.
    bool calculateOcclusionMap(int cellHeight, int cellWidth, const Image<float>& warped,
                               const std::vector<float>& meanWarped, const std::vector<float>& meanTemplate, int g,
                               const std::vector<int>& counts, const std::vector<float>& deviationWarped,
                               const std::vector<float>& deviationTemplate, const BaseLayer<unsigned char>& templ,
                               const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags);

    // The plane geometry of a template level of width x height pixels: `levelWidth`,
    // `levelHeight`, `templateFromPlane` = [m 0 w/2; 0 m h/2; 0 0 1] and `planeFromTemplate`,
    // the inverse of `camera`'s pixel matrix with `useCameraIntrinsics`, otherwise the plane
    // coordinates above shifted so that the longer side starts at -0.5 ([1/m 0 a; 0 1/m b;
    // 0 0 1], (a, b) = (-0.5, -0.5 h/w) for a wide level, (-0.5 w/h, -0.5) otherwise).
    void setUpPlaneGeometry(int width, int height, const CameraModel_<float>& camera);

    // Evaluates the photometric system at `pose` against `frame` seen by `camera`, for the
    // template level given by its image, gradients, mask and inverse variances (the level's
    // size must be levelWidth x levelHeight and every list must hold one entry per pixel).
    // Fills the caller's residuals, Jacobian rows and weighted squared residuals, sets b and H
    // and returns true, with `cost` the robust cost. A system of fewer than 10 valid pixels, or
    // one whose inputs do not fit the level, is refused: false, `cost` the largest float, b and
    // H untouched.
    bool getSystem(const CameraModel_<float>& camera, const BaseLayer<unsigned char>& frame,
                   const Image<unsigned char>& templateLevel, const Layer<std::array<float, 2>>& gradients,
                   const Image<unsigned char>& mask, const std::vector<float>& inverseVariances,
                   std::vector<float>& residuals, std::vector<JacobianRow>& jacobians,
                   std::vector<float>& weightedSquaredResiduals, float& cost, Vector6& b, Matrix6& H);

    // Samples `frame` bilinearly at the image position of every template pixel through
    // `homography`, into `warped` (already of the template's size). A pixel gets
    // kInvalidSample unless its mask value is above 0 (an empty mask, or one of another size,
    // excludes nothing), it is not excluded by `occlusionMap` (used only when it has the
    // template's size), it lies in front of the camera, and its 2 x 2 neighbourhood lies inside
    // the frame. A template narrower than `sourceWidth` is sampled at the centres of the source
    // pixels it was reduced from.
    // Then sets the global normalisation: with the photometric maps, scale 1 and centre 0;
    // without them the median and 1 / interquartile range of the sampled values and of the
    // template values at the same pixels. False, the normalisation unchanged, when fewer than
    // 2 pixels have a sample.
    bool warpOpt(Image<float>& warped, const BaseLayer<unsigned char>& frame,
                 const BaseLayer<unsigned char>& templateLevel, const BaseLayer<unsigned char>& mask,
                 const Matrix3& homography, int sourceWidth);

    // Every weighted squared residual becomes the largest float (no residual); then, for the
    // template pixels on a grid of `step` without the outermost row and column (index
    // y * width + x): a pixel whose own and four neighbours' samples exist (and, under global
    // normalisation, whose normalised values lie strictly within (-1, 1)) gets the residual
    // r = normalised template - normalised sample, r^2 times its inverse variance, and its
    // Jacobian row. Returns the number of such pixels; 0, nothing else written, when the inputs
    // do not fit `warped`'s size.
    int calculateResidualsAndJacobiansOpt(const Image<float>& warped, const Image<unsigned char>& templateLevel,
                                          const Layer<std::array<float, 2>>& gradients,
                                          const std::vector<float>& inverseVariances, int step,
                                          std::vector<float>& residuals, std::vector<float>& weightedSquaredResiduals,
                                          std::vector<JacobianRow>& jacobians) const;

    // The squared robust scale of the `validCount` valid weighted squared residuals (the others
    // are the largest float): Huber and pseudo-Huber sqrt(median) (1 + 5 / (2n - 6)) times
    // `sigmaFactor` times 1.345, Cauchy and Tukey the same with 4.6851, RootMeanSquare the mean
    // of the valid values, every other kind 1. The median is found by selection, which leaves
    // `values` partially ordered.
    float calculateSigma(std::vector<float>& values, int validCount) const;

    // Adds the robustly weighted normal equations of the levelWidth x levelHeight level's
    // residuals (the pixels calculateResidualsAndJacobiansOpt visits with `step`; entries of
    // the largest float are skipped) to b and H, at squared scale `scale`; makes H symmetric
    // and returns half the sum of the robust cost terms. A scale of 0 (more than half of the
    // residuals exactly 0) weighs a zero residual 1 and any other one the smallest weight the
    // kind allows, at no cost. Lists shorter than the level add nothing.
    float calculateWeightsAndSetupEquationSystemOpt(const std::vector<float>& residuals,
                                                    const std::vector<JacobianRow>& jacobians,
                                                    const std::vector<float>& weightedSquaredResiduals, int step,
                                                    float scale, Vector6& b, Matrix6& H) const;

    // The optimiser's own template, built from the target; empty after construction.
    SBImage templateImage;
    // The current pose; identity at construction.
    TooN::SE3<float> pose;
    // Global photometric normalisation: normalised value = (value - centre) * scale.
    float imageScale = 1.0f;
    float templateScale = 1.0f;
    float imageCenter = 0.0f;
    float templateCenter = 0.0f;
    // Trust-region settings and state of the alignment loop (the run's radius and iteration
    // limit are `config`'s). Every run starts its four costs at its first cost; the accumulated
    // model cost changes, the decrease factor and the nonmonotonic count carry over from run to
    // run until `optimize` restarts them.
    TrustRegionControl stepControl;
    // 1 where a template pixel is excluded as occluded.
    Image<int> occlusionMap;
    // Per-pixel photometric normalisation, made by the verification of the last run.
    Image<float> imageMeanMap;
    Image<float> templateMeanMap;
    Image<float> imageScaleMap;
    Image<float> templateScaleMap;
    // Template-level pixels to plane coordinates and back; identity at construction.
    Matrix3 planeFromTemplate;
    Matrix3 templateFromPlane;
    // The template level size of the current run.
    int levelHeight = 0;
    int levelWidth = 0;
    Config config;
    // Results of the last run.
    int acceptedSteps = 0;
    float finalCost = 0.0f;
    float occludedFraction = 0.0f;
    // The last verifyWithNCC's judgement (not accepted, with no correlations, when it failed
    // before correlating).
    Agreement lastAgreement;

private:
    // Whether all four photometric maps have this size.
    bool hasPhotometricMaps(int width, int height) const;
    // K (R + t e3^T) planeFromTemplate at `at`, its rotation re-orthonormalised; or with
    // `fromTemplate` in place of planeFromTemplate.
    Matrix3 pixelHomography(const CameraModel_<float>& camera, const TooN::SE3<float>& at) const;
    Matrix3 pixelHomography(const CameraModel_<float>& camera, const TooN::SE3<float>& at,
                            const Matrix3& fromTemplate) const;
    // The planeFromTemplate that setUpPlaneGeometry sets up for a level of width x height pixels.
    Matrix3 planeFromTemplateOf(int width, int height, const CameraModel_<float>& camera) const;
    // warpOpt's sampling into `warped` (already filled with kInvalidSample), with `occlusion`
    // (of the warp's size) or nothing excluded as occluded, and pixels that land within `band`
    // frame pixels of the frame's edges left without a sample; the number of pixels sampled.
    int sampleFrame(Image<float>& warped, const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& mask,
                    const Matrix3& homography, int sourceWidth, const Image<int>* occlusion, float band = 0.0f) const;
    // calculateOcclusionMap's flags alone, written into `flags` and nothing else; false when the
    // lists or images do not fit the grid.
    bool flagOccludedCells(int cellHeight, int cellWidth, const Image<float>& warped,
                           const std::vector<float>& meanWarped, const std::vector<float>& meanTemplate, int g,
                           const std::vector<int>& counts, const std::vector<float>& deviationWarped,
                           const std::vector<float>& deviationTemplate, const BaseLayer<unsigned char>& templ,
                           const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags) const;
    // The verification's decision from the cell lists and flags of `warped`.
    Agreement correlateUnoccludedCells(const Image<float>& warped, const BaseLayer<unsigned char>& templ,
                                       const BaseLayer<unsigned char>& mask, int g, int cellWidth, int cellHeight);
    // The image a run on `frameLevel` aligns against; null when the level is outside 0 to 3 or
    // its image is empty.
    const Image<unsigned char>* frameImageOf(const KeyFrame& keyFrame, int frameLevel) const;
    // `_camera` set up for a width x height frame from `source`, unless it already is.
    void setUpCamera(int width, int height, const CameraModel_<float>& source);
    // The Levenberg-Marquardt steps from the system (cost, b, H) at `pose`; `pose` ends at the
    // last accepted pose. False when a step is not a number or a system is refused.
    bool iterate(const BaseLayer<unsigned char>& frame, const SBImage& templ, std::size_t level, Vector6& b,
                 Matrix6& H);
    // The state of each cell of the final-pose check (see judgePoseAt), from the cell lists of
    // `warped`, into `_cellStates`.
    void judgeCells(const Image<float>& warped, const BaseLayer<unsigned char>& frame,
                    const BaseLayer<unsigned char>& templ, const BaseLayer<unsigned char>& mask,
                    const Matrix3& homography, int g, int cellWidth, int cellHeight);
    // The best correlation of the template pixels of cell `rect` with the frame sampled at their
    // places through `homography` moved by whole frame pixels up to the search's reach, and the
    // length of that move.
    void bestShift(const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& templ,
                   const BaseLayer<unsigned char>* mask, const Matrix3& homography, int cellX0, int cellY0,
                   int cellX1, int cellY1, float& correlation, float& shift);
    // The cells that the check's occluder candidates form blocks of become occluded, the others
    // counted against the pose.
    void settleOccluderCandidates(int g);
    // Per cell: valid-pixel counts, means and sample deviations (1 where there is none, or
    // where they are 0) of the warped and the template values, into the cell lists.
    void calculateCellStatistics(const Image<float>& warped, const BaseLayer<unsigned char>& templ,
                                 const BaseLayer<unsigned char>& mask, int g, int cellWidth, int cellHeight);

    Image<float> _warped;
    // The shared start of agreementAt and judgePoseAt: the template level for `templateLevel`
    // (-1: the one nearest a quarter of `targetArea`), the frame level the optimiser works on and
    // the template-to-frame pixel homography at `at`; the level warped into `_agreementWarped`,
    // samples within `band` frame pixels of the frame's edges left invalid. False when the frame
    // or the level is missing or the level is smaller than a cell.
    bool warpForJudgement(const KeyFrame& keyFrame, const TooN::SE3<float>& at, float targetArea, int templateLevel,
                          float band, const Image<unsigned char>*& frame, int& level, Matrix3& homography);
    // The warp of agreementAt and judgePoseAt.
    Image<float> _agreementWarped;
    // The valid weighted squared residuals, for the robust scale.
    std::vector<float> _validWeighted;
    std::vector<float> _sampledImageValues;
    std::vector<float> _rankScratch;

    // The run's camera, and what it was last set up from.
    CameraModel_<float> _camera;
    std::vector<float> _cameraSourceParams;
    int _cameraSourceWidth = -1;
    std::int32_t _cameraSourceMode = -1;
    // The run buffers, one entry per template pixel.
    // The model payload and background rule templateImage was last made from.
    std::weak_ptr<Model2dData> _templateSource;
    bool _templateWhiteBackground = false;
    std::vector<float> _residuals;
    std::vector<float> _weightedSquaredResiduals;
    std::vector<JacobianRow> _jacobians;
    // The verification's cell lists, one entry per grid cell, and its cell correlations.
    std::vector<int> _cellCounts;
    std::vector<float> _cellMeanWarped;
    std::vector<float> _cellMeanTemplate;
    std::vector<float> _cellDeviationWarped;
    std::vector<float> _cellDeviationTemplate;
    std::vector<unsigned char> _cellFlags;
    std::vector<float> _cellCorrelations;
    // The final-pose check: each cell's template pixels, its state, the cells of the block being
    // gathered, and one cell's template values and frame places for the shift search.
    std::vector<int> _cellMaskCounts;
    std::vector<unsigned char> _cellStates;
    std::vector<int> _blockCells;
    std::vector<float> _shiftTemplate;
    std::vector<std::array<float, 2>> _shiftPlaces;
};

}  // namespace keldra
