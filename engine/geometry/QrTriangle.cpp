#include "engine/geometry/QrTriangle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace keldra {

namespace {

// A pivot this much smaller than the largest marks rows that do not fix a single null direction.
constexpr float kLeastRelativePivot = 1e-4f;

}  // namespace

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

bool QrTriangle::backSubstitutedNullVector(float* x) const {
    const int last = _width - 1;
    for (int k = 0; k < _width; ++k) {
        if (_r[static_cast<std::size_t>(last * _width + k)] != 0.0f) {
            return false;
        }
    }
    // Rows that leave more than one null direction show as a pivot that vanishes next to the
    // largest: that choice among them is left to the decomposition.
    float largest = 0.0f;
    float smallest = FLT_MAX;
    for (int i = 0; i < last; ++i) {
        const float pivot = std::fabs(_r[static_cast<std::size_t>(i * _width + i)]);
        largest = std::max(largest, pivot);
        smallest = std::min(smallest, pivot);
    }
    if (!(smallest > kLeastRelativePivot * largest)) {
        return false;
    }
    // R x = 0 with x's last entry 1: the rows above the empty last one fix the others.
    x[last] = 1.0f;
    double squares = 1.0;
    for (int i = last - 1; i >= 0; --i) {
        float sum = 0.0f;
        for (int k = i + 1; k < _width; ++k) {
            sum += _r[static_cast<std::size_t>(i * _width + k)] * x[k];
        }
        x[i] = -sum / _r[static_cast<std::size_t>(i * _width + i)];
        squares += static_cast<double>(x[i]) * x[i];
    }
    // Values that are not finite end here.
    if (!std::isfinite(squares)) {
        return false;
    }
    const float scale = static_cast<float>(1.0 / std::sqrt(squares));
    for (int j = 0; j < _width; ++j) {
        x[j] *= scale;
    }
    return true;
}

void QrTriangle::nullVector(float* x) const {
    // Fewer rows than columns (a minimal sample) leave R's last row empty and A's null vector
    // exact: back-substitution finds it at a fraction of the decomposition's cost.
    if (backSubstitutedNullVector(x)) {
        return;
    }
    const SmallSvd svd(_r.data(), _width, SmallSvd::kRight);
    for (int j = 0; j < _width; ++j) {
        x[j] = svd.v(j, _width - 1);
    }
}

}  // namespace keldra
