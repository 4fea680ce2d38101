#include "engine/geometry/QrTriangle.h"

#include <cmath>

namespace keldra {

QrTriangle::QrTriangle(int width) : _width(width) {}

void QrTriangle::addRow(const float* row) {
    float work[SmallSvd::kMaxSize];
    for (int j = 0; j < _width; ++j) {
        work[j] = row[j];
    }
    for (int j = 0; j < _width; ++j) {
        if (work[j] == 0.0f) {
            continue;
        }
        float& diagonal = _r[static_cast<std::size_t>(j * _width + j)];
        // The callers' entries are products of image coordinates: their squares stay far from
        // the float range, so no scaled hypot is needed.
        const float radius = std::sqrt(diagonal * diagonal + work[j] * work[j]);
        const float c = diagonal / radius;
        const float s = work[j] / radius;
        diagonal = radius;
        for (int k = j + 1; k < _width; ++k) {
            float& above = _r[static_cast<std::size_t>(j * _width + k)];
            const float a = above;
            above = c * a + s * work[k];
            work[k] = c * work[k] - s * a;
        }
    }
}

void QrTriangle::nullVector(float* x) const {
    const SmallSvd svd(_r.data(), _width, SmallSvd::kRight);
    for (int j = 0; j < _width; ++j) {
        x[j] = svd.v(j, _width - 1);
    }
}

}  // namespace keldra
