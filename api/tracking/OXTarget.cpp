/*
 * Keeps three optional 16-float matrices inside the object. Every getter and setter goes through
 * two helpers that take the object's recursive mutex. copy makes a bare OXTarget and fills it
 * through copyMatricesTo.
 */
#include "api/tracking/OXTarget.h"

#include <algorithm>
#include <mutex>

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
    // The receiver's lock is held across all three reads, so the copy gets matrices from one
    // update. The mutex is recursive, so matrix() can lock it again inside.
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    copy.setProjection(matrix(_internalProjection));
    copy.setModelView(matrix(_internalModelView));
    copy.setModelViewProjection(matrix(_internalModelViewProjection));
}

const float* OXTarget::matrix(const Matrix& stored) const {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // The pointer outlives the guard, and the floats it shows may change once the lock is
    // released.
    return stored.present ? stored.values.data() : nullptr;
}

void OXTarget::setMatrix(Matrix& stored, const float* matrix) {
    if (matrix == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    // Copies values.size() floats, that is 16, and sets present only after the copy.
    std::copy(matrix, matrix + stored.values.size(), stored.values.begin());
    stored.present = true;
}
