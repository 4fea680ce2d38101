#include "engine/image_tracking/MultiFrame.h"

#include "common/core/SoleHolder.h"
#include "engine/camera/CameraModel.h"
#include "engine/config/CVConfig.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/rotation/OrthonormalRows.h"
#include "engine/image_tracking/ServiceStatus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace keldra {

namespace {

using ovrix::sdk::CameraType;
using ovrix::sdk::ManagedCameraFrame;

constexpr int kProcessingWidth = 640;

// Frames and keyframes kept beyond a delivery: those of the delivery, of the trackers' copy of the
// previous one and of a tracker's previous frame, with room to spare.
constexpr std::size_t kKeptPerKind = 4;

// Keyframe payloads made in the first deliveries, before any is filled again: the delivery's
// own, the one the tracker keeps as its previous frame and one a keyframe insertion holds while
// it waits or runs on the mapper (one at a time). Made before a stream needs them all at once,
// and then taken in turn, each is grown by the first frames of the stream, so that a later
// frame finds one free and grown whatever the mapper's timing.
constexpr std::size_t kCirculatingKeyFrames = 3;

// A kept keyframe held by others for this many resets in a row is taken for good (a keyframe
// of the map): the multi-frame lets go of it, so that its place goes to one that circulates.
constexpr unsigned kHeldResetsBeforeLettingGo = 30;

const ManagedCameraFrame& noFrame() {
    static const ManagedCameraFrame frame;
    return frame;
}

const CameraModel_<float>& defaultCamera() {
    static const CameraModel_<float> camera;
    return camera;
}

int cameraTypeRank(CameraType type) {
    switch (type) {
    case CameraType::WideAngle:
        return 1;
    case CameraType::Telephoto:
        return 2;
    case CameraType::Default:
        return 3;
    case CameraType::UltraWide:
        return 4;
    }
    return 5;
}

bool hasPositiveSize(const ManagedCameraFrame& frame) {
    const ovrix::sdk::Size<int> size = frame.getColorMetadata().getPixelSize();
    return size.width > 0 && size.height > 0;
}

// The number of halvings that bring a processing width to 640 or below.
unsigned int maskingScaleExponent(int processingWidth) {
    const double halvings = std::ceil(std::log(static_cast<double>(processingWidth) / kProcessingWidth) / 0.6931472);
    return halvings > 0.0 ? static_cast<unsigned int>(halvings) : 0u;
}

// The frame's depth image, when it carries one of 32-bit samples covering its stated size.
bool copyDepth(ManagedCameraFrame& frame, Layer<float>& depth) {
    const std::uint8_t* samples = frame.getRequestedDepthData();
    const ovrix::sdk::DepthCameraFrameMetadata& metadata = frame.getDepthMetadata();
    const ovrix::sdk::Size<int> size = metadata.getPixelSize();
    if (samples == nullptr || size.width <= 0 || size.height <= 0) {
        return false;
    }
    const unsigned long long bytes =
        static_cast<unsigned long long>(size.width) * static_cast<unsigned long long>(size.height) * sizeof(float);
    if (bytes > metadata.getDataSize()) {
        return false;
    }
    depth = Layer<float>(size.width, size.height, nullptr, FrameColorSpace::Grey);
    std::memcpy(depth.data, samples, static_cast<std::size_t>(bytes));
    return true;
}

// The level-0 image of `keyFrame` from the frame's first plane (its copied pixels), grey and
// reduced by `divisor`; false, with the keyframe untouched, when the plane does not hold the
// rows its metadata describes.
bool prepareLevelZero(ManagedCameraFrame& frame, int divisor, const KeyFrame& keyFrame) {
    WrappedLayer<unsigned char> view(0, 0, nullptr, FrameColorSpace::Grey);
    Image<unsigned char> packed;
    const BaseLayer<unsigned char>* source = FrameProcessor::firstPlane(frame, view, packed);
    if (source == nullptr) {
        return false;
    }
    const int width = source->width;
    const int height = source->height;
    Image<unsigned char>& level0 = keyFrame.getLevel(0).image;
    if (source->channels > 1) {
        Image<unsigned char>::convertToGreyscale(*source, level0);
        source = &level0;
    }
    if (divisor > 1) {
        Image<unsigned char>::scaleImage(*source, level0, width / divisor, height / divisor);
    } else if (source != &level0) {
        level0.resize(width, height, source->data, source->stride, FrameColorSpace::Grey);
    }
    return true;
}

}  // namespace

bool operator<(ovrix::sdk::CameraType a, ovrix::sdk::CameraType b) {
    return cameraTypeRank(a) < cameraTypeRank(b);
}

int MultiFrame::processingDivisor(int width, int height, bool hdProcessing, bool lowPower) {
    if (hdProcessing) {
        return 1;
    }
    if (lowPower) {
        return width >= 1280 && height >= 720 ? 4 : 2;
    }
    if (width >= 1921 && height >= 1081) {
        return 4;
    }
    if (width >= 1281 && height >= 961) {
        return 3;
    }
    return width > 640 && height > 480 ? 2 : 1;
}

void MultiFrame::addManagedFrames(std::vector<ManagedCameraFrame>& delivered) {
    for (ManagedCameraFrame& frame : delivered) {
        frame.addRequestor();
        if (!hasPositiveSize(frame)) {
            continue;
        }
        widestFrame = std::max(widestFrame, frame.getColorMetadata().getPixelSize().width);
        frames.push_back(frameFor(frame));
        hasFrames = true;
    }
}

std::shared_ptr<ManagedCameraFrame> MultiFrame::frameFor(const ManagedCameraFrame& delivered) {
    std::vector<std::shared_ptr<ManagedCameraFrame>>& kept = _kept.frames;
    const auto free = std::find_if(kept.begin(), kept.end(), ovrix::common_code::isSoleHolder<ManagedCameraFrame>);
    if (free == kept.end()) {
        return std::make_shared<ManagedCameraFrame>(delivered);
    }
    std::shared_ptr<ManagedCameraFrame> frame = std::move(*free);
    kept.erase(free);
    *frame = delivered;
    return frame;
}

ManagedCameraFrame* MultiFrame::getFrameWithPriority() {
    for (CameraType type : {CameraType::WideAngle, CameraType::Telephoto, CameraType::Default}) {
        for (const std::shared_ptr<ManagedCameraFrame>& frame : frames) {
            if (frame->getCameraType() == type) {
                return frame.get();
            }
        }
    }
    return nullptr;
}

void MultiFrame::prepareAllCameraModelsForKeyframes(ServiceStatus& status) {
    for (const std::shared_ptr<ManagedCameraFrame>& frame : frames) {
        if (frame->getCameraType() == CameraType::UltraWide) {
            continue;
        }
        KeyFrame& keyFrame = getKeyframeWithId(frame->getDeviceId());
        keyFrame->deviceId = frame->getDeviceId();
        keyFrame->cameraType = static_cast<std::int32_t>(frame->getCameraType());

        const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame->getColorMetadata();
        const int width = metadata.getPixelSize().width;
        const int height = metadata.getPixelSize().height;
        const int divisor = processingDivisor(width, height, status.hdProcessing.load(), status.lowPower.load());
        const Size processing{width / divisor, height / divisor};

        const unsigned int exponent = maskingScaleExponent(processing.width);
        ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(exponent);
        status.maskWidth = processing.width >> exponent;
        status.maskHeight = processing.height >> exponent;

        Size& stored = status.processingSizes[frame->getDeviceId()];
        status.sizeChanged = stored != processing;
        stored = processing;

        // Set up in place from a default model, as a new one would be, keeping its lists.
        CameraModel_<float>& camera = keyFrame->cameraModel;
        camera = defaultCamera();
        camera.setupCameraWithMetadata(processing.width, processing.height, metadata);
    }
    keyFrames.sort([](const KeyFrame& a, const KeyFrame& b) {
        return keldra::operator<(static_cast<CameraType>(a->cameraType), static_cast<CameraType>(b->cameraType));
    });
    if (const ManagedCameraFrame* priority = getFrameWithPriority()) {
        cameraPosition = priority->getColorMetadata().getCameraPosition();
    }
}

void MultiFrame::prepareAllKeyFramesFromCameraFrames(const ServiceStatus& status) {
    for (const std::shared_ptr<ManagedCameraFrame>& frame : frames) {
        // Such frames have no camera model, so no keyframe either.
        if (frame->getCameraType() == CameraType::UltraWide) {
            continue;
        }
        const long deviceId = frame->getDeviceId();
        KeyFrame& keyFrame = getKeyframeWithId(deviceId);
        const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame->getColorMetadata();
        const int width = metadata.getPixelSize().width;
        const int divisor =
            processingDivisor(width, metadata.getPixelSize().height, status.hdProcessing.load(), status.lowPower.load());
        if (!prepareLevelZero(*frame, divisor, keyFrame)) {
            // Trackers must not meet a keyframe without its image.
            keyFrames.remove_if([deviceId](const KeyFrame& k) { return k->deviceId == deviceId; });
            continue;
        }
        lastFrameId = frame->getId();

        Layer<float> depth;
        if (depthLayers.count(deviceId) == 0 && copyDepth(*frame, depth)) {
            depthLayers.emplace(deviceId, depth);
        }
        keyFrame->timestamp = frame->getColorTimestamp();
        keyFrame->timestampTimescale = metadata.getTimestampTimescale();

        const Image<unsigned char>& level0 = keyFrame.getLevel(0).image;
        keyFrame->frameScale = static_cast<float>(level0.width) / static_cast<float>(width);
        if (status.colorInvariant.load()) {
            Image<unsigned char>::removeColor(level0, keyFrame.getColorInvariantLevel(0).image);
        }
        keyFrame->resolutionScale = std::max(static_cast<float>(level0.width) / kProcessingWidth, 1.0f);

        if (frame->hasPose()) {
            if (const std::optional<TooN::SE3<float>> pose = getPaviskirPoseFromSDKPose(frame->getPose())) {
                keyFrame.setExternalPose(*pose);
                hasExternalPose = true;
            }
        }
    }
    keyFramesPrepared = true;
}

KeyFrame& MultiFrame::getKeyframeWithId(long deviceId) {
    for (KeyFrame& keyFrame : keyFrames) {
        if (keyFrame->deviceId == deviceId) {
            return keyFrame;
        }
    }
    std::list<KeyFrame>& kept = _kept.keyFrames;
    // The least recently used one that no copy holds, once enough have been made.
    auto free = kept.end();
    if (kept.size() + keyFrames.size() >= kCirculatingKeyFrames) {
        free = std::find_if(kept.begin(), kept.end(), [](const KeyFrame& keyFrame) {
            return ovrix::common_code::isSoleHolder(keyFrame.getSharedData());
        });
    }
    if (free != kept.end()) {
        std::vector<unsigned>& heldResets = _kept.keyFrameHeldResets;
        heldResets.erase(heldResets.begin() + std::distance(kept.begin(), free));
        keyFrames.splice(keyFrames.end(), kept, free);
        keyFrames.back().renew();
    } else {
        keyFrames.emplace_back();
    }
    KeyFrame& added = keyFrames.back();
    added->deviceId = deviceId;
    return added;
}

std::optional<TooN::SE3<float>> MultiFrame::getPaviskirPoseFromSDKPose(const ovrix::sdk::Matrix4& pose) const {
    TooN::Matrix<3, 3, float> rows;
    TooN::Vector<3, float> translation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rows(r, c) = pose(r, c);
        }
        translation[r] = pose(r, 3);
    }
    if (!orthonormaliseRows(rows)) {
        return std::nullopt;
    }
    const TooN::SO3<float> inverseRotation(rows.T());
    return TooN::SE3<float>(inverseRotation, -(inverseRotation * translation));
}

void MultiFrame::computeGradientImages() {
    for (const KeyFrame& keyFrame : keyFrames) {
        keyFrame.computeGradientImage();
    }
}

void MultiFrame::resetFrames() {
    std::vector<std::shared_ptr<ManagedCameraFrame>>& keptFrames = _kept.frames;
    for (std::shared_ptr<ManagedCameraFrame>& frame : frames) {
        keptFrames.push_back(std::move(frame));
    }
    frames.clear();
    // A kept frame that no copy holds lets go of its delivery, so that the frame's pixel copy goes
    // once its other holders let go of it.
    for (std::shared_ptr<ManagedCameraFrame>& frame : keptFrames) {
        if (ovrix::common_code::isSoleHolder(frame)) {
            *frame = noFrame();
        }
    }
    if (keptFrames.size() > kKeptPerKind) {
        keptFrames.erase(keptFrames.begin(), keptFrames.end() - static_cast<std::ptrdiff_t>(kKeptPerKind));
    }
    std::list<KeyFrame>& keptKeyFrames = _kept.keyFrames;
    std::vector<unsigned>& heldResets = _kept.keyFrameHeldResets;
    heldResets.insert(heldResets.end(), keyFrames.size(), 0u);
    keptKeyFrames.splice(keptKeyFrames.end(), keyFrames);
    // Letting go of a keyframe others hold leaves it to them as it is.
    std::size_t slot = 0;
    for (auto keyFrame = keptKeyFrames.begin(); keyFrame != keptKeyFrames.end();) {
        if (ovrix::common_code::isSoleHolder(keyFrame->getSharedData())) {
            heldResets[slot++] = 0;
            ++keyFrame;
        } else if (++heldResets[slot] >= kHeldResetsBeforeLettingGo) {
            heldResets.erase(heldResets.begin() + static_cast<std::ptrdiff_t>(slot));
            keyFrame = keptKeyFrames.erase(keyFrame);
        } else {
            ++slot;
            ++keyFrame;
        }
    }
    while (keptKeyFrames.size() > kKeptPerKind) {
        keptKeyFrames.pop_front();
        heldResets.erase(heldResets.begin());
    }
    depthLayers.clear();
    hasFrames = false;
    keyFramesPrepared = false;
    widestFrame = 0;
}

void MultiFrame::resetState() {
    hasFrames = false;
    lastFrameId = -1;
    widestFrame = 0;
}

}  // namespace keldra
