#pragma once

// The base of every target object the trackers hand the app: three optional 4 x 4 matrices of
// 16 floats each, column-major (projection, model-view, model-view-projection). A matrix is
// absent (NULL) until one is given for it.
//
// A getter's pointer stays valid, and shows the newest values, until the object goes. The
// trackers update a tracked target's matrices on their threads while the app reads them: read
// the floats under @synchronized(target) (its synchronizedMutex(), which every setter and copy()
// hold), or take a copy().

#include "platform/compat/foundation/NSObject.h"

#include <array>
#include <memory>

class OXTarget : public virtual NSObject {
public:
    // init: no matrix.
    OXTarget() = default;
    // initWithProjectionMatrix:modelViewMatrix:modelViewProjectionMatrix: (each may be NULL).
    OXTarget(const float* projection, const float* modelView, const float* modelViewProjection);

    // NULL while absent.
    const float* projection() const;
    const float* modelView() const;
    const float* modelViewProjection() const;
    // Copy the 16 floats at `matrix` into the object's own storage. NULL changes nothing.
    void setProjection(const float* matrix);
    void setModelView(const float* matrix);
    void setModelViewProjection(const float* matrix);

    // A new object of the receiver's class with its own copies of the receiver's matrices (and,
    // in the subclasses, of their own state).
    virtual std::shared_ptr<OXTarget> copy() const;

protected:
    // Gives `copy` the receiver's matrices (the receiver locked).
    void copyMatricesTo(OXTarget& copy) const;

private:
    // Kept in the object (no allocation of its own): trackers make and update targets every frame.
    struct Matrix {
        std::array<float, 16> values{};
        bool present = false;
    };

    const float* matrix(const Matrix& stored) const;
    void setMatrix(Matrix& stored, const float* matrix);

    Matrix _internalProjection;
    Matrix _internalModelView;
    Matrix _internalModelViewProjection;
};
