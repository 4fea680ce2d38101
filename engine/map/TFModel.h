#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/Image.h"
#include "engine/map/MLResult.h"
#include "engine/map/ObjectInfo.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <memory>
#include <mutex>
#include <vector>

namespace keldra {

class EfficientPnP;
class InferenceRunner;
class KeyFrame;
class TfliteModel;

// The neural network of a machine-learned object target, with its description: the network
// finds the object's keypoints in a camera image, and the object's pose follows from them and
// the keypoints' positions on the object by perspective-n-point with a single RANSAC round.
//
// The network comes as bytes of the flat-buffer model format; they are checked before anything
// is read from them, and a model that fails the checks, or that this engine cannot run exactly,
// stays loaded (and is written back unchanged) but never runs. The network takes one float
// image [1, inputHeight, inputWidth, 3] of bytes / 255, the camera image centred in it (cropped
// or padded with zeros); its two outputs are, per class and keypoint, an (x, y) position in
// input pixels and a 2 x 2 matrix (not used here). A network whose outputs have the input's
// height and width gives dense maps instead, from which no pose is made.
//
// Composite members: "objectInfo" (the description's record) and "tfmodelbuffer" (the model
// bytes, an empty blob when there are none).
//
// Maps share a model through shared pointers, so every operation takes the model's lock:
// recognitions on one model run one after another.
class TFModel : public Serializable {
public:
    // Threads of the network's forward pass.
    static constexpr int kThreads = 4;

    TFModel();
    ~TFModel() override;
    TFModel(const TFModel&) = delete;
    TFModel& operator=(const TFModel&) = delete;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Once a model is built, a record changes nothing. Before, takes "objectInfo" when present;
    // with no other member left, stops there. Otherwise "tfmodelbuffer" is required
    // (std::out_of_range without it); non-empty bytes become the model bytes and are set up (a
    // failed set-up is not reported: the model never runs).
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Runs the model bytes on the engine's back end with kThreads threads and reads the model
    // info; false, and the model never runs, when the bytes are no model this engine can run
    // or the info refuses it.
    bool setupModel();
    // The same with a runner of the caller's (its tensors already allocated).
    bool setupModel(std::unique_ptr<InferenceRunner> runner);

    // Runs the network on the keyframe's colour image in the keyframe camera's size and, unless
    // its outputs are dense, estimates the pose from the first class's keypoints. True when the
    // network ran, whether or not a pose was found (`result.found`). False, with no pose, when
    // the model is not set up, the keyframe has no colour image of at least three channels, the
    // camera has no size, the input is not [1, inputHeight, inputWidth, 3] floats, or the
    // forward pass fails.
    bool recognize(const KeyFrame& keyFrame, MLResult& result);
    // The same on a colour image and its camera.
    bool recognize(const BaseLayer<unsigned char>& colorImage, const CameraModel_<float>& camera, MLResult& result);

    ObjectInfo objectInfo;
    // The model bytes as read, shared with the model built over them; null when there are none.
    std::shared_ptr<const std::vector<unsigned char>> modelBuffer;
    // The outputs are per-pixel maps of the input's size.
    bool denseOutput = false;

private:
    bool installRunner(std::unique_ptr<InferenceRunner> runner);
    bool readModelInfo();
    // The first input filled from the image, centred; false when it does not fit.
    bool fillInput(const BaseLayer<unsigned char>& colorImage, const CameraModel_<float>& camera, int& padX, int& padY);
    // The pose from the first class's keypoints (pixels of the camera image); false for none.
    bool estimatePose(const CameraModel_<float>& camera, int padX, int padY, MLResult& result);

    mutable std::mutex _lock;
    std::shared_ptr<const TfliteModel> _model;
    std::unique_ptr<InferenceRunner> _runner;
    // Set-up succeeded: the network may run.
    bool _ready = false;
    // Kept between calls, so that a recognition on an image of the camera's size allocates
    // nothing once warm.
    Image<unsigned char> _scaled;
    std::vector<TooN::Vector<2, float>> _imagePoints;
    std::vector<float> _weights;
    std::vector<bool> _inliers;
    // Over objectInfo.keyPoints3d, _imagePoints and _weights, for the camera of that matrix.
    std::unique_ptr<EfficientPnP> _estimator;
    TooN::Matrix<3, 3, float> _estimatorCamera = TooN::Zeros;
};

}  // namespace keldra
