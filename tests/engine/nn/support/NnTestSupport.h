#pragma once

#include "engine/nn/Types.h"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace MiniDNN::test {

// The message of the std::invalid_argument that `call` throws, or "(nothing thrown)". Other
// exceptions pass through and fail the test.
template <typename Call>
std::string invalidArgumentOf(Call&& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Uniform values in [low, high) from `seed`.
inline Matrix seededMatrix(Eigen::Index rows, Eigen::Index cols, unsigned seed, float low = -1.0f,
                           float high = 1.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    Matrix m(rows, cols);
    for (Eigen::Index i = 0; i < m.size(); ++i) {
        m.data()[i] = value(random);
    }
    return m;
}

inline std::vector<Scalar> seededValues(std::size_t count, unsigned seed) {
    const Matrix m = seededMatrix(static_cast<Eigen::Index>(count), 1, seed);
    return std::vector<Scalar>(m.data(), m.data() + m.size());
}

inline Matrix column(std::initializer_list<Scalar> values) {
    Matrix m(static_cast<Eigen::Index>(values.size()), 1);
    Eigen::Index i = 0;
    for (Scalar v : values) {
        m(i++, 0) = v;
    }
    return m;
}

}  // namespace MiniDNN::test
