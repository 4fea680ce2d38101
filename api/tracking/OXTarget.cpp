#include "api/tracking/OXTarget.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int kMatrixFloats = 16;

}  // namespace

OXTarget::OXTarget(const float* projection, const float* modelView, const float* modelViewProjection) {
    setProjection(projection);
    setModelView(modelView);
    setModelViewProjection(modelViewProjection);
}

const float* OXTarget::projection() const {
    return matrix(_internalProjection);
}

const float* OXTarget::modelView() const {
    return matrix(_internalModelView);
}

const float* OXTarget::modelViewProjection() const {
    return matrix(_internalModelViewProjection);
}

void OXTarget::setProjection(const float* matrix) {
    setMatrix(_internalProjection, matrix);
}

void OXTarget::setModelView(const float* matrix) {
    setMatrix(_internalModelView, matrix);
}

void OXTarget::setModelViewProjection(const float* matrix) {
    setMatrix(_internalModelViewProjection, matrix);
}

std::shared_ptr<OXTarget> OXTarget::copy() const {
    auto copy = std::make_shared<OXTarget>();
    copyMatricesTo(*copy);
    return copy;
}

void OXTarget::copyMatricesTo(OXTarget& copy) const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    copy.setProjection(_internalProjection.get());
    copy.setModelView(_internalModelView.get());
    copy.setModelViewProjection(_internalModelViewProjection.get());
}

const float* OXTarget::matrix(const Matrix& buffer) const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return buffer.get();
}

void OXTarget::setMatrix(Matrix& buffer, const float* matrix) {
    if (matrix == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    if (!buffer) {
        buffer = std::make_unique<float[]>(kMatrixFloats);
    }
    std::copy(matrix, matrix + kMatrixFloats, buffer.get());
}
