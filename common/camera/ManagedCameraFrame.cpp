#include "common/camera/ManagedCameraFrame.h"

#include "common/core/SoleHolder.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace ovrix::sdk {

namespace {

using ByteBuffer = std::unique_ptr<uint8_t[]>;

ByteBuffer copyBytes(const void* source, unsigned size) {
    if (source == nullptr || size == 0) {
        return nullptr;
    }
    ByteBuffer buffer(new uint8_t[size]);
    std::memcpy(buffer.get(), source, size);
    return buffer;
}

CameraFrame defaultManagedFrameDescription() {
    return CameraFrame(0, 0,
                       ColorCameraFrameMetadata(0.0f, Size<int>{0, 0}, CameraPosition::Unspecified, ColorSpace::Rgb, 0),
                       {});
}

const std::vector<CameraFramePlane>& noPlanes() {
    static const std::vector<CameraFramePlane> empty;
    return empty;
}

}  // namespace

struct ManagedCameraFrame::SharedState {
    std::mutex lock;
    // Everything below is guarded by `lock`.
    bool copied = false;
    std::vector<CameraFramePlane> planes;
    std::vector<ByteBuffer> planeBuffers;
    ByteBuffer depth;
    ByteBuffer confidence;

    void releaseCopy() {
        std::lock_guard<std::mutex> guard(lock);
        planes.clear();
        planeBuffers.clear();
        depth.reset();
        confidence.reset();
        copied = false;
    }
};

// Its existence means the deep copy is needed; the last holder to let go frees the copy.
struct ManagedCameraFrame::RequestorToken {
    explicit RequestorToken(std::shared_ptr<SharedState> sharedState) : state(std::move(sharedState)) {}
    ~RequestorToken() { state->releaseCopy(); }
    RequestorToken(const RequestorToken&) = delete;
    RequestorToken& operator=(const RequestorToken&) = delete;

    std::shared_ptr<SharedState> state;
};

ManagedCameraFrame::ManagedCameraFrame() : _cameraFrame(defaultManagedFrameDescription()) {}

ManagedCameraFrame::ManagedCameraFrame(const CameraFrame& cameraFrame)
    : _cameraFrame(cameraFrame), _state(std::make_shared<SharedState>()) {}

ManagedCameraFrame::ManagedCameraFrame(CameraFrame&& cameraFrame)
    : _cameraFrame(std::move(cameraFrame)), _state(std::make_shared<SharedState>()) {}

ManagedCameraFrame::ManagedCameraFrame(const ManagedCameraFrame& other)
    : _cameraFrame(other._cameraFrame), _state(other._state), _requestorToken(other._requestorToken) {}

ManagedCameraFrame& ManagedCameraFrame::operator=(const ManagedCameraFrame& other) {
    addOwner(other);
    return *this;
}

ManagedCameraFrame::ManagedCameraFrame(ManagedCameraFrame&& other) noexcept
    : _cameraFrame(std::move(other._cameraFrame)),
      _state(std::move(other._state)),
      _requestorToken(std::move(other._requestorToken)) {}

ManagedCameraFrame& ManagedCameraFrame::operator=(ManagedCameraFrame&& other) noexcept {
    if (&other == this) {
        return *this;
    }
    // The old references go when these locals do, after the assignment is complete: dropping
    // the last token takes the shared lock to free the copy.
    std::shared_ptr<RequestorToken> oldToken = std::move(_requestorToken);
    std::shared_ptr<SharedState> oldState = std::move(_state);
    _cameraFrame = std::move(other._cameraFrame);
    _state = std::move(other._state);
    _requestorToken = std::move(other._requestorToken);
    return *this;
}

ManagedCameraFrame::~ManagedCameraFrame() = default;

void ManagedCameraFrame::addOwner(const ManagedCameraFrame& other) {
    if (&other == this) {
        return;
    }
    std::shared_ptr<RequestorToken> oldToken = std::move(_requestorToken);
    std::shared_ptr<SharedState> oldState = std::move(_state);
    _cameraFrame = other._cameraFrame;
    _state = other._state;
    _requestorToken = other._requestorToken;
}

void ManagedCameraFrame::release() {
    // Dropping the last token frees the copy under the shared lock.
    std::shared_ptr<RequestorToken> token = std::move(_requestorToken);
    token.reset();
}

bool ManagedCameraFrame::holdsStateAlone() const {
    return common_code::isSoleHolder(_state);
}

void ManagedCameraFrame::rewrap(CameraFrame&& cameraFrame) {
    release();
    // A state of count one is out of every other copy's reach, so none can join it meanwhile;
    // without a token it holds no copy.
    if (!holdsStateAlone()) {
        _state = std::make_shared<SharedState>();
    }
    _cameraFrame = std::move(cameraFrame);
}

void ManagedCameraFrame::addRequestor() {
    if (_requestorToken || !_state) {
        return;
    }
    _requestorToken = std::make_shared<RequestorToken>(_state);
}

void ManagedCameraFrame::lockForCopy() {
    if (_state) {
        _state->lock.lock();
    }
}

void ManagedCameraFrame::unlockAfterCopy() {
    if (_state) {
        _state->lock.unlock();
    }
}

void ManagedCameraFrame::copyIfNeeded() {
    if (!_state || !_requestorToken || _state->copied) {
        return;
    }
    copyWasNeeded();

    const std::vector<CameraFramePlane>& source = _cameraFrame.getColorData();
    // Into the state's own lists, which a rewrapped frame's state keeps from frame to frame.
    std::vector<CameraFramePlane>& planes = _state->planes;
    std::vector<ByteBuffer>& buffers = _state->planeBuffers;
    planes.clear();
    buffers.clear();
    planes.reserve(source.size());
    buffers.reserve(source.size());
    for (const CameraFramePlane& plane : source) {
        // A plane without memory is kept as an empty plane rather than read through null.
        const unsigned size = plane.getData() != nullptr ? plane.getDataSize() : 0;
        buffers.push_back(copyBytes(plane.getData(), size));
        planes.emplace_back(buffers.back().get(), size, plane.getPixelStride(), plane.getRowStride());
    }
    ByteBuffer depth = copyBytes(_cameraFrame.getDepthData(), _cameraFrame.getDepthMetadata().getDataSize());
    ByteBuffer confidence = copyBytes(_cameraFrame.getConfidenceDepthData(),
                                      _cameraFrame.getDepthMetadata().getConfidenceDataSize());

    _state->depth = std::move(depth);
    _state->confidence = std::move(confidence);
    _state->copied = true;
}

const std::vector<CameraFramePlane>& ManagedCameraFrame::getRequestedData() {
    if (!_state) {
        return noPlanes();
    }
    std::lock_guard<std::mutex> guard(_state->lock);
    copyIfNeeded();
    // Before the copy exists the list is not handed out, so no reader ever sees it growing.
    return _state->copied ? _state->planes : noPlanes();
}

const uint8_t* ManagedCameraFrame::getRequestedDepthData() {
    if (!_state) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(_state->lock);
    copyIfNeeded();
    return _state->depth.get();
}

const uint8_t* ManagedCameraFrame::getRequestedConfidenceDepthData() {
    if (!_state) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(_state->lock);
    copyIfNeeded();
    return _state->confidence.get();
}

bool ManagedCameraFrame::sharesLockWith(const ManagedCameraFrame& other) const {
    return _state != nullptr && _state == other._state;
}

void ManagedCameraFrame::copyWasNeeded() {}

}  // namespace ovrix::sdk
