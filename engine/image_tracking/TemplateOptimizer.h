#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/image_tracking/SBImage.h"
#include "engine/optimization/EstimatorType.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <vector>

namespace keldra {

template <typename T>
class CameraModel_;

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
// An evaluation keeps its warped image and scratch lists between calls: once the level size
// has been seen it allocates nothing. The optimiser is used by one thread, the one that runs
// its owner; it is never copied (the scratch would be shared).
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

    TemplateOptimizer();
    TemplateOptimizer(const TemplateOptimizer&) = delete;
    TemplateOptimizer& operator=(const TemplateOptimizer&) = delete;
    virtual ~TemplateOptimizer();

    // No photometric maps and no occlusion (every map 0 x 0); no results of a last run.
    void reset();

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

private:
    // Whether all four photometric maps have this size.
    bool hasPhotometricMaps(int width, int height) const;

    Image<float> _warped;
    std::vector<float> _weightedInPixelOrder;
    std::vector<float> _sampledImageValues;
    std::vector<float> _rankScratch;
};

}  // namespace keldra
