// Set-up of the template and its plane geometry, and the alignment run: the trust-region steps
// from the photometric system.
#include "engine/image_tracking/TemplateOptimizer.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/image_tracking/TemplatePixels.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"

#include <TooN/Cholesky.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

using template_pixels::areaOf;
using template_pixels::hasLevel;
using template_pixels::hasSize;
using template_pixels::kAutomaticLevels;
using template_pixels::kOptimizeFrameLevel;
using template_pixels::nearestLevel;
using template_pixels::orthonormalised;

// Levels of the template `initialize` builds.
constexpr int kTemplateLevels = 3;
// Damping floor of a diagonal element of the normal matrix.
constexpr double kMinDamping = 1e-5;
// A step shorter than this ends the loop.
constexpr double kMinStepLength = 1e-4;

}  // namespace

TemplateOptimizer::TemplateOptimizer() : planeFromTemplate(TooN::Identity), templateFromPlane(TooN::Identity) {}

TemplateOptimizer::~TemplateOptimizer() = default;

void TemplateOptimizer::reset() {
    // Emptied, their storage kept: the next run refills them in place.
    occlusionMap.clearKeepingBlock();
    imageMeanMap.clearKeepingBlock();
    templateMeanMap.clearKeepingBlock();
    imageScaleMap.clearKeepingBlock();
    templateScaleMap.clearKeepingBlock();
    occludedFraction = 0.0f;
    acceptedSteps = 0;
    finalCost = 0.0f;
    lastAgreement = Agreement();
}

void TemplateOptimizer::setUpPlaneGeometry(int width, int height, const CameraModel_<float>& camera) {
    levelWidth = width;
    levelHeight = height;
    const double w = width;
    const double h = height;
    const double m = std::max(w, h);
    templateFromPlane = TooN::Data(static_cast<float>(m), 0.0f, static_cast<float>(w / 2.0),  //
                                   0.0f, static_cast<float>(m), static_cast<float>(h / 2.0),  //
                                   0.0f, 0.0f, 1.0f);
    planeFromTemplate = planeFromTemplateOf(width, height, camera);
}

TemplateOptimizer::Matrix3 TemplateOptimizer::planeFromTemplateOf(int width, int height,
                                                                  const CameraModel_<float>& camera) const {
    if (config.useCameraIntrinsics) {
        return invertMatrix(camera.spaceConversionMatrix);
    }
    const double w = width;
    const double h = height;
    const double m = std::max(w, h);
    const double a = width > height ? -0.5 : -0.5 * w / h;
    const double b = width > height ? -0.5 * h / w : -0.5;
    return TooN::Data(static_cast<float>(1.0 / m), 0.0f, static_cast<float>(a),  //
                      0.0f, static_cast<float>(1.0 / m), static_cast<float>(b),  //
                      0.0f, 0.0f, 1.0f);
}

void TemplateOptimizer::initialize(Model2d& model, TooN::SE3<float> initialPose, bool whiteBackground) {
    pose = orthonormalised(initialPose);
    // The template is made from the model's images alone: made again only for another model or
    // another background rule.
    if (_templateSource.lock() == model.getSharedData() && _templateWhiteBackground == whiteBackground) {
        return;
    }
    _templateSource = model.getSharedData();
    _templateWhiteBackground = whiteBackground;
    const Image<unsigned char>& target = model->targetImage;
    Image<unsigned char> mask = model->alphaMask;
    if (static_cast<long long>(mask.stride) * mask.height * mask.channels == 0 && whiteBackground) {
        Image<unsigned char>::extractTransparencyWhite(target, mask);
    }
    templateImage = SBImage(target, mask, kTemplateLevels);
}

bool TemplateOptimizer::optimize(KeyFrame keyFrame, TooN::SE3<float>& poseToRefine, float targetArea,
                                 int templateLevel) {
    const int level =
        templateLevel == -1 ? nearestLevel(templateImage, 0.25 * targetArea, kAutomaticLevels) : templateLevel;
    // A run that cannot start leaves the step control as it was, too.
    if (!hasLevel(templateImage, level) || frameImageOf(keyFrame, kOptimizeFrameLevel) == nullptr) {
        return false;
    }
    stepControl.restart();
    return optimizeWithModel(keyFrame, templateImage, poseToRefine, level, kOptimizeFrameLevel);
}

bool TemplateOptimizer::optimizeWithModel(const KeyFrame& keyFrame, SBImage& templ, TooN::SE3<float>& poseToRefine,
                                          int templateLevel, int frameLevel) {
    const Image<unsigned char>* frame = frameImageOf(keyFrame, frameLevel);
    if (frame == nullptr || !hasLevel(templ, templateLevel)) {
        return false;
    }
    const std::size_t level = static_cast<std::size_t>(templateLevel);
    const Image<unsigned char>& templateLevelImage = templ.imagePyramid.levels[level];
    const Image<unsigned char>& mask = templ.maskPyramid.levels[level];

    pose = orthonormalised(poseToRefine);
    setUpCamera(frame->width, frame->height, keyFrame->cameraModel);
    acceptedSteps = 0;
    const int width = templateLevelImage.width;
    const int height = templateLevelImage.height;
    // Occlusion found on a level of this size still applies; on another size it means nothing.
    if (!hasSize(occlusionMap, width, height)) {
        occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    // Only the residuals must start empty: the other buffers are written before they are read.
    const std::size_t area = areaOf(width, height);
    _residuals.assign(area, FLT_MAX);
    _weightedSquaredResiduals.resize(area);
    _jacobians.resize(area);
    setUpPlaneGeometry(width, height, _camera);

    float cost = FLT_MAX;
    Vector6 b;
    Matrix6 H;
    if (!getSystem(_camera, *frame, templateLevelImage, templ.gradients[level], mask, templ.inverseVariances[level],
                   _residuals, _jacobians, _weightedSquaredResiduals, cost, b, H)) {
        return false;
    }
    finalCost = cost;
    stepControl.start(cost);
    if (!iterate(*frame, templ, level, b, H)) {
        return false;
    }
    poseToRefine = orthonormalised(pose);
    return verifyWithNCC(*frame, templateLevelImage, mask, pixelHomography(_camera, pose));
}

bool TemplateOptimizer::iterate(const BaseLayer<unsigned char>& frame, const SBImage& templ, std::size_t level,
                                Vector6& b, Matrix6& H) {
    TooN::SE3<float> accepted = pose;
    float radius = static_cast<float>(config.initialRadius);
    for (int iteration = 0; iteration < config.maxIterations; ++iteration) {
        const Matrix6 undampedH = H;
        const Vector6 acceptedB = b;
        for (int k = 0; k < 6; ++k) {
            const float diagonal = H(k, k);
            const float damping =
                static_cast<double>(diagonal) > kMinDamping ? diagonal : static_cast<float>(kMinDamping);
            H(k, k) += damping / radius;
        }
        const Vector6 delta = TooN::Cholesky<6, float>(H).backsub(b);
        double squaredLength = 0.0;
        for (int k = 0; k < 6; ++k) {
            if (std::isnan(delta[k])) {
                pose = accepted;
                return false;
            }
            squaredLength += static_cast<double>(delta[k]) * static_cast<double>(delta[k]);
        }

        pose = accepted * TooN::SE3<float>(TooN::SO3<float>::exp(delta.slice<3, 3>()), delta.slice<0, 3>());
        float candidate = FLT_MAX;
        if (!getSystem(_camera, frame, templ.imagePyramid.levels[level], templ.gradients[level],
                       templ.maskPyramid.levels[level], templ.inverseVariances[level], _residuals, _jacobians,
                       _weightedSquaredResiduals, candidate, b, H)) {
            pose = accepted;
            return false;
        }
        // The decrease the undamped linear model at the accepted pose predicts for the step.
        double predicted = 0.0;
        for (int k = 0; k < 6; ++k) {
            double towards = acceptedB[k];
            for (int j = 0; j < 6; ++j) {
                towards -= 0.5 * static_cast<double>(undampedH(k, j)) * static_cast<double>(delta[j]);
            }
            predicted += static_cast<double>(delta[k]) * towards;
        }
        const float modelChange = static_cast<float>(predicted);
        const float stepQuality = stepControl.quality(candidate, modelChange);
        if (stepControl.accepts(stepQuality, candidate)) {
            accepted = pose;
            ++acceptedSteps;
            finalCost = candidate;
            radius = stepControl.accept(candidate, modelChange, stepQuality, radius);
        } else {
            pose = accepted;
            H = undampedH;
            b = acceptedB;
            radius = stepControl.reject(radius);
        }
        if (std::sqrt(squaredLength) < kMinStepLength) {
            break;
        }
    }
    return true;
}

const Image<unsigned char>* TemplateOptimizer::frameImageOf(const KeyFrame& keyFrame, int frameLevel) const {
    if (!keyFrame.hasData() || frameLevel < 0 || frameLevel >= KeyFrameData::kPyramidLevels) {
        return nullptr;
    }
    const std::size_t index = static_cast<std::size_t>(frameLevel);
    const KeyFrameData& data = *keyFrame;
    const Image<unsigned char>* image = nullptr;
    if (config.useColorInvariantLevel && index < data.colorInvariantLevels.size() &&
        data.colorInvariantLevels[index].image.width > 0) {
        image = &data.colorInvariantLevels[index].image;
    } else if (index < data.levels.size()) {
        image = &data.levels[index].image;
    }
    return image != nullptr && hasPixels(*image) ? image : nullptr;
}

void TemplateOptimizer::setUpCamera(int width, int height, const CameraModel_<float>& source) {
    // Setting up copies the source's parameters; an unchanged camera is kept as it is.
    if (width == _camera.cameraWidth && height == _camera.cameraHeight && source.cameraWidth == _cameraSourceWidth &&
        source.distortionMode == _cameraSourceMode && source.cameraParams == _cameraSourceParams) {
        return;
    }
    _camera.setupCameraFromModel(width, height, source);
    _cameraSourceParams.assign(source.cameraParams.begin(), source.cameraParams.end());
    _cameraSourceWidth = source.cameraWidth;
    _cameraSourceMode = source.distortionMode;
}

TemplateOptimizer::Matrix3 TemplateOptimizer::pixelHomography(const CameraModel_<float>& camera,
                                                              const TooN::SE3<float>& at) const {
    return pixelHomography(camera, at, planeFromTemplate);
}

TemplateOptimizer::Matrix3 TemplateOptimizer::pixelHomography(const CameraModel_<float>& camera,
                                                              const TooN::SE3<float>& at,
                                                              const Matrix3& fromTemplate) const {
    Matrix3 planeToFrame;
    StereoInitializer().calculateHomographyFromSE3(orthonormalised(at), planeToFrame);
    return camera.spaceConversionMatrix * planeToFrame * fromTemplate;
}

bool TemplateOptimizer::hasPhotometricMaps(int width, int height) const {
    return hasSize(imageMeanMap, width, height) && hasSize(templateMeanMap, width, height) &&
           hasSize(imageScaleMap, width, height) && hasSize(templateScaleMap, width, height);
}

}  // namespace keldra
