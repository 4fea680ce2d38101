#include "common/camera/ManagedCameraFrame.h"

#include "common/core/SoleHolder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace ovrix::sdk {

namespace {

// A copy buffer that keeps its storage from one copy to the next.
class KeptBuffer {
public:
    // The first `size` bytes of `source` in the buffer, which grows when it is too small; null
    // when there is nothing to copy.
    const uint8_t* fill(const void* source, unsigned size) {
        if (source == nullptr || size == 0) {
            return nullptr;
        }
        if (_capacity < size) {
            _bytes.reset(new uint8_t[size]);
            _capacity = size;
        }
        std::memcpy(_bytes.get(), source, size);
        return _bytes.get();
    }

private:
    std::unique_ptr<uint8_t[]> _bytes;
    unsigned _capacity = 0;
};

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
    // The requestor tokens that the frames of this state hold: while there is one, the copy is
    // needed; the last one to go releases it. Counted like a shared_ptr's owners, so the release
    // sees every token holder's reads done (they read under the lock besides).
    std::atomic<int> tokens{0};
    std::mutex lock;
    // Everything below is guarded by `lock`. The buffers outlive the copy that they hold, for the
    // next frame wrapped in this state; `planes`, `depth` and `confidence` are the copy itself.
    bool copied = false;
    std::vector<CameraFramePlane> planes;
    std::vector<KeptBuffer> planeBuffers;
    KeptBuffer depthBuffer;
    KeptBuffer confidenceBuffer;
    const uint8_t* depth = nullptr;
    const uint8_t* confidence = nullptr;

    void releaseCopy() {
        std::lock_guard<std::mutex> guard(lock);
        planes.clear();
        depth = nullptr;
        confidence = nullptr;
        copied = false;
    }
};

ManagedCameraFrame::ManagedCameraFrame() : _cameraFrame(defaultManagedFrameDescription()) {}

ManagedCameraFrame::ManagedCameraFrame(const CameraFrame& cameraFrame)
    : _cameraFrame(cameraFrame), _state(std::make_shared<SharedState>()) {}

ManagedCameraFrame::ManagedCameraFrame(CameraFrame&& cameraFrame)
    : _cameraFrame(std::move(cameraFrame)), _state(std::make_shared<SharedState>()) {}

ManagedCameraFrame::ManagedCameraFrame(const ManagedCameraFrame& other)
    : _cameraFrame(other._cameraFrame), _state(other._state) {
    if (other._holdsToken) {
        joinToken();
    }
}

ManagedCameraFrame& ManagedCameraFrame::operator=(const ManagedCameraFrame& other) {
    addOwner(other);
    return *this;
}

ManagedCameraFrame::ManagedCameraFrame(ManagedCameraFrame&& other) noexcept
    : _cameraFrame(std::move(other._cameraFrame)),
      _state(std::move(other._state)),
      _holdsToken(std::exchange(other._holdsToken, false)) {}

ManagedCameraFrame& ManagedCameraFrame::operator=(ManagedCameraFrame&& other) noexcept {
    if (&other == this) {
        return *this;
    }
    // The old token goes once the assignment is complete: dropping the last one takes the shared
    // lock to release the copy.
    const std::shared_ptr<SharedState> oldState = std::move(_state);
    const bool heldToken = std::exchange(_holdsToken, false);
    _cameraFrame = std::move(other._cameraFrame);
    _state = std::move(other._state);
    _holdsToken = std::exchange(other._holdsToken, false);
    if (heldToken) {
        dropToken(*oldState);
    }
    return *this;
}

ManagedCameraFrame::~ManagedCameraFrame() {
    release();
}

void ManagedCameraFrame::addOwner(const ManagedCameraFrame& other) {
    if (&other == this) {
        return;
    }
    // The other frame's token is joined before this frame's own goes, so that a token of a state
    // that both frames share never drops to none in between.
    const std::shared_ptr<SharedState> oldState = std::move(_state);
    const bool heldToken = std::exchange(_holdsToken, false);
    _cameraFrame = other._cameraFrame;
    _state = other._state;
    if (other._holdsToken) {
        joinToken();
    }
    if (heldToken) {
        dropToken(*oldState);
    }
}

void ManagedCameraFrame::joinToken() {
    _state->tokens.fetch_add(1, std::memory_order_relaxed);
    _holdsToken = true;
}

void ManagedCameraFrame::dropToken(SharedState& state) {
    if (state.tokens.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        state.releaseCopy();
    }
}

void ManagedCameraFrame::release() {
    if (std::exchange(_holdsToken, false)) {
        dropToken(*_state);
    }
}

bool ManagedCameraFrame::holdsStateAlone() const {
    return common_code::isSoleHolder(_state);
}

void ManagedCameraFrame::releaseForRewrap() {
    release();
    // A state of count one is out of every other copy's reach, so none can join it meanwhile;
    // without a token it holds no copy, only the buffers the next copy fills.
    if (!holdsStateAlone()) {
        _state = std::make_shared<SharedState>();
    }
}

void ManagedCameraFrame::rewrap(CameraFrame&& cameraFrame) {
    releaseForRewrap();
    _cameraFrame = std::move(cameraFrame);
}

void ManagedCameraFrame::rewrap(const CameraFrame& cameraFrame) {
    releaseForRewrap();
    _cameraFrame = cameraFrame;
}

void ManagedCameraFrame::addRequestor() {
    if (_holdsToken || !_state) {
        return;
    }
    joinToken();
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
    if (!_state || !_holdsToken || _state->copied) {
        return;
    }
    copyWasNeeded();

    SharedState& state = *_state;
    const std::vector<CameraFramePlane>& source = _cameraFrame.getColorData();
    if (state.planeBuffers.size() < source.size()) {
        state.planeBuffers.resize(source.size());
    }
    state.planes.clear();
    state.planes.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const CameraFramePlane& plane = source[i];
        // A plane without memory is kept as an empty plane rather than read through null.
        const unsigned size = plane.getData() != nullptr ? plane.getDataSize() : 0;
        const uint8_t* copy = state.planeBuffers[i].fill(plane.getData(), size);
        state.planes.emplace_back(copy, copy != nullptr ? size : 0, plane.getPixelStride(), plane.getRowStride());
    }
    const DepthCameraFrameMetadata& depth = _cameraFrame.getDepthMetadata();
    state.depth = state.depthBuffer.fill(_cameraFrame.getDepthData(), depth.getDataSize());
    state.confidence = state.confidenceBuffer.fill(_cameraFrame.getConfidenceDepthData(), depth.getConfidenceDataSize());
    state.copied = true;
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
    return _state->depth;
}

const uint8_t* ManagedCameraFrame::getRequestedConfidenceDepthData() {
    if (!_state) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(_state->lock);
    copyIfNeeded();
    return _state->confidence;
}

bool ManagedCameraFrame::sharesLockWith(const ManagedCameraFrame& other) const {
    return _state != nullptr && _state == other._state;
}

void ManagedCameraFrame::copyWasNeeded() {}

}  // namespace ovrix::sdk
