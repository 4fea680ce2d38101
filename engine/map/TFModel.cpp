#include "engine/map/TFModel.h"

#include "engine/geometry/EfficientPnP.h"
#include "engine/inference/InferenceRunner.h"
#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"
#include "engine/map/KeyFrame.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace keldra {

namespace {

bool hasColorPixels(const BaseLayer<unsigned char>& image) {
    return image.data != nullptr && image.width > 0 && image.height > 0 && image.channels >= 3;
}

}  // namespace

TFModel::TFModel() = default;
TFModel::~TFModel() = default;

void TFModel::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    const std::lock_guard<std::mutex> guard(_lock);
    Variant::Convert<ObjectInfo>::VfromT(objectInfo, composite["objectInfo"], cache);
    Variant::Convert<std::vector<unsigned char>>::VfromT(modelBuffer ? *modelBuffer : std::vector<unsigned char>(),
                                                         composite["tfmodelbuffer"], cache);
}

void TFModel::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    const std::lock_guard<std::mutex> guard(_lock);
    // A built model keeps the description that matches its network.
    if (_model) {
        return;
    }
    takeMember(composite, "objectInfo", objectInfo, cache);
    if (composite.empty()) {
        return;
    }
    std::vector<unsigned char> bytes;
    Variant::Convert<std::vector<unsigned char>>::TfromV(composite.at("tfmodelbuffer"), bytes, cache);
    composite.erase("tfmodelbuffer");
    if (bytes.empty()) {
        return;
    }
    modelBuffer = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    _model = TfliteModel::fromBuffer(modelBuffer);
    installRunner(_model ? XnnpackRunner::create(_model, kThreads) : nullptr);
}

bool TFModel::setupModel() {
    const std::lock_guard<std::mutex> guard(_lock);
    return installRunner(_model ? XnnpackRunner::create(_model, kThreads) : nullptr);
}

bool TFModel::setupModel(std::unique_ptr<InferenceRunner> runner) {
    const std::lock_guard<std::mutex> guard(_lock);
    return installRunner(std::move(runner));
}

bool TFModel::installRunner(std::unique_ptr<InferenceRunner> runner) {
    _runner = std::move(runner);
    _ready = _runner && readModelInfo();
    return _ready;
}

bool TFModel::readModelInfo() {
    const std::vector<TensorDesc>& inputs = _runner->inputs();
    const std::vector<TensorDesc>& outputs = _runner->outputs();
    // The image goes into the first input as floats; a quantized one has no defined feeding.
    if (!inputs.empty() &&
        (inputs[0].type != TensorDesc::kFloat32 || inputs[0].quantization != TensorDesc::kNoQuantization)) {
        return false;
    }
    if (inputs.size() != 1 || outputs.size() != 2) {
        return true;
    }
    const TensorDesc& input = inputs[0];
    if (input.dims.size() != 4 || input.dims[0] != 1 || input.dims[3] != 3) {
        return false;
    }
    objectInfo.inputBatchSize = input.dims[0];
    objectInfo.inputHeight = input.dims[1];
    objectInfo.inputWidth = input.dims[2];
    objectInfo.inputChannels = input.dims[3];
    objectInfo.quantizationType = input.quantization;
    const TensorDesc& points = outputs[0];
    const TensorDesc& matrices = outputs[1];
    denseOutput = points.dim(1) == input.dims[1] && points.dim(2) == input.dims[2] &&
                  matrices.dim(1) == points.dim(1) && matrices.dim(2) == points.dim(2);
    if (denseOutput) {
        // One map per class and one for the background; two coordinates per class and keypoint.
        objectInfo.numClasses = points.dim(3) - 1;
        objectInfo.numKeypoints = objectInfo.numClasses > 0 ? matrices.dim(3) / (2 * objectInfo.numClasses) : 0;
    } else {
        objectInfo.numClasses = points.dim(1);
        objectInfo.numKeypoints = points.dim(2);
    }
    return true;
}

bool TFModel::recognize(const KeyFrame& keyFrame, MLResult& result) {
    return recognize(keyFrame->colorImage, keyFrame->cameraModel, result);
}

bool TFModel::recognize(const BaseLayer<unsigned char>& colorImage, const CameraModel_<float>& camera,
                        MLResult& result) {
    const std::lock_guard<std::mutex> guard(_lock);
    result.found = false;
    if (!_ready || _runner->inputs().empty() || _runner->outputs().size() < 2) {
        return false;
    }
    int padX = 0;
    int padY = 0;
    if (!fillInput(colorImage, camera, padX, padY) || !_runner->invoke()) {
        return false;
    }
    if (!denseOutput) {
        estimatePose(camera, padX, padY, result);
    }
    return true;
}

bool TFModel::fillInput(const BaseLayer<unsigned char>& colorImage, const CameraModel_<float>& camera, int& padX,
                        int& padY) {
    const int width = objectInfo.inputWidth;
    const int height = objectInfo.inputHeight;
    const TensorDesc& input = _runner->inputs()[0];
    float* data = _runner->inputData(0);
    const bool inputFits = input.dims.size() == 4 && input.dims[0] == 1 && input.dims[1] == height &&
                           input.dims[2] == width && input.dims[3] == 3;
    if (data == nullptr || !inputFits || !hasColorPixels(colorImage) || camera.cameraWidth <= 0 ||
        camera.cameraHeight <= 0) {
        return false;
    }
    // The image in the camera's size; the usual keyframe already has it.
    const BaseLayer<unsigned char>* image = &colorImage;
    if (colorImage.width != camera.cameraWidth || colorImage.height != camera.cameraHeight) {
        Image<unsigned char>::scaleImage(colorImage, _scaled, camera.cameraWidth, camera.cameraHeight);
        if (!hasColorPixels(_scaled) || _scaled.width != camera.cameraWidth || _scaled.height != camera.cameraHeight) {
            return false;
        }
        image = &_scaled;
    }
    // Centred: the input's column x shows the image's column x - padX (a negative pad crops),
    // the rest is zero.
    padX = (width - image->width) / 2;
    padY = (height - image->height) / 2;
    const int firstColumn = std::max(padX, 0);
    const int endColumn = std::min(width, image->width + padX);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        float* row = data + static_cast<std::size_t>(y) * rowFloats;
        const int sourceRow = y - padY;
        if (sourceRow < 0 || sourceRow >= image->height || firstColumn >= endColumn) {
            std::fill(row, row + rowFloats, 0.0f);
            continue;
        }
        std::fill(row, row + static_cast<std::size_t>(firstColumn) * 3, 0.0f);
        const unsigned char* pixel = image->ptr(firstColumn - padX, sourceRow);
        float* out = row + static_cast<std::size_t>(firstColumn) * 3;
        if (image->channels == 3) {
            // One run of bytes: the compiler turns the division into vector code.
            const std::size_t count = static_cast<std::size_t>(endColumn - firstColumn) * 3;
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<float>(pixel[i]) / 255.0f;
            }
        } else {
            for (int x = firstColumn; x < endColumn; ++x, pixel += image->channels, out += 3) {
                out[0] = static_cast<float>(pixel[0]) / 255.0f;
                out[1] = static_cast<float>(pixel[1]) / 255.0f;
                out[2] = static_cast<float>(pixel[2]) / 255.0f;
            }
        }
        std::fill(row + static_cast<std::size_t>(endColumn) * 3, row + rowFloats, 0.0f);
    }
    return true;
}

bool TFModel::estimatePose(const CameraModel_<float>& camera, int padX, int padY, MLResult& result) {
    const std::int64_t classes = objectInfo.numClasses;
    const std::int64_t keypoints = objectInfo.numKeypoints;
    const TensorDesc& pointsDesc = _runner->outputs()[0];
    const TensorDesc& matricesDesc = _runner->outputs()[1];
    const float* points = _runner->outputData(0);
    // Keypoints without their 3-D counterparts, or outputs too short for the stated classes and
    // keypoints, give no pose rather than a read past the outputs.
    if (points == nullptr || _runner->outputData(1) == nullptr || classes < 1 ||
        keypoints != static_cast<std::int64_t>(objectInfo.keyPoints3d.size()) ||
        static_cast<std::int64_t>(pointsDesc.elementCount()) < classes * keypoints * 2 ||
        static_cast<std::int64_t>(matricesDesc.elementCount()) < classes * keypoints * 4) {
        return false;
    }
    // Input pixels to pixels of the camera image; only the first class's keypoints count.
    _imagePoints.resize(static_cast<std::size_t>(keypoints));
    _weights.assign(static_cast<std::size_t>(keypoints), 1.0f);
    for (std::size_t i = 0; i < _imagePoints.size(); ++i) {
        const float x = points[2 * i] - static_cast<float>(padX);
        const float y = points[2 * i + 1] - static_cast<float>(padY);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return false;
        }
        _imagePoints[i] = TooN::makeVector(x, y);
    }
    // One estimator per camera, reset over the refilled lists for every recognition.
    if (!_estimator || _estimatorCamera != camera.spaceConversionMatrix) {
        _estimator = std::make_unique<EfficientPnP>(camera.spaceConversionMatrix, objectInfo.keyPoints3d, _imagePoints,
                                                    _weights);
        _estimatorCamera = camera.spaceConversionMatrix;
    } else {
        _estimator->reset();
    }
    _estimator->setRansacParameters(0.99f, 9, 1, 9, 0.02f, 5.991f, false, false);
    int inlierCount = 0;
    float threshold = -1.0f;
    const EfficientPnP::PoseMatrix pose = _estimator->iterateWithACRansac(_inliers, inlierCount, threshold);
    if (inlierCount == 0 || !EfficientPnP::toCameraPose(pose, result.pose)) {
        return false;
    }
    result.found = true;
    return true;
}

}  // namespace keldra
