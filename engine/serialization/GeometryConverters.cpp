/*
 * Converts TooN fixed-size vectors, matrices and SE3 transforms to and from Variant trees.
 * vectorForm and matrixForm build the stored forms, and readVector and readMatrix read them back
 * by element index, narrowing each value to float. The constructor and as<> specialisations
 * forward to these helpers for each supported size. SE3 is the exception: it is stored as a
 * composite of its rotation and translation, and its rotation is checked before TooN sees it.
 */
#include "engine/serialization/GeometryConverters.h"

#include "engine/rotation/OrthonormalRows.h"

#include <TooN/so3.h>

#include <cmath>
#include <stdexcept>

namespace {

// Narrowing through narrowedToFloat before widening keeps the stored double equal to what a float
// reader gets back: 0.1 is stored as the double nearest 0.1f, and 1e39 becomes infinity rather
// than an undefined conversion.
template <int N, typename P, typename Base>
Variant vectorForm(const TooN::Vector<N, P, Base>& vector) {
    std::vector<Variant> elements;
    elements.reserve(N);
    for (int i = 0; i < N; ++i) {
        elements.emplace_back(static_cast<double>(keldra::narrowedToFloat(static_cast<double>(vector[i]))));
    }
    return Variant::makeArray(std::move(elements));
}

// Row r becomes the r-th element of an array of R vector forms, each holding C doubles, so a 2x6
// matrix is two arrays of six.
template <int R, int C, typename P>
Variant matrixForm(const TooN::Matrix<R, C, P>& matrix) {
    std::vector<Variant> rows;
    rows.reserve(R);
    for (int r = 0; r < R; ++r) {
        rows.push_back(vectorForm(matrix[r]));
    }
    return Variant::makeArray(std::move(rows));
}

// An index past the end reads as 0, so a stored vector shorter than N leaves its last components
// zero instead of failing.
double elementAt(const Variant& array, int index) {
    const std::vector<Variant>& elements = array.asArray();
    return static_cast<std::size_t>(index) < elements.size() ? elements[static_cast<std::size_t>(index)].as<double>()
                                                             : 0.0;
}

template <int N>
TooN::Vector<N, float> readVector(const Variant& array) {
    TooN::Vector<N, float> vector;
    for (int i = 0; i < N; ++i) {
        vector[i] = keldra::narrowedToFloat(elementAt(array, i));
    }
    return vector;
}

template <int R, int C, typename P>
TooN::Matrix<R, C, P> readMatrix(const Variant& array) {
    // Built once for all calls; a row index past the stored row count reads from this default
    // Variant.
    static const Variant kMissingRow;
    const std::vector<Variant>& rows = array.asArray();
    TooN::Matrix<R, C, P> matrix;
    for (int r = 0; r < R; ++r) {
        const Variant& row = static_cast<std::size_t>(r) < rows.size() ? rows[static_cast<std::size_t>(r)] : kMissingRow;
        for (int c = 0; c < C; ++c) {
            // Each entry is narrowed to float even when P is double, matching what matrixForm
            // writes.
            matrix[r][c] = static_cast<P>(keldra::narrowedToFloat(elementAt(row, c)));
        }
    }
    return matrix;
}

}  // namespace

template <>
Variant::Variant(const TooN::Vector<2, float>& value) : Variant(vectorForm(value)) {}
template <>
Variant::Variant(const TooN::Vector<3, float>& value) : Variant(vectorForm(value)) {}
template <>
Variant::Variant(const TooN::Vector<4, float>& value) : Variant(vectorForm(value)) {}
template <>
Variant::Variant(const TooN::Vector<6, float>& value) : Variant(vectorForm(value)) {}
template <>
Variant::Variant(const TooN::Matrix<2, 2, float>& value) : Variant(matrixForm(value)) {}
template <>
Variant::Variant(const TooN::Matrix<2, 6, float>& value) : Variant(matrixForm(value)) {}
template <>
Variant::Variant(const TooN::Matrix<3, 3, float>& value) : Variant(matrixForm(value)) {}
template <>
Variant::Variant(const TooN::Matrix<4, 4, float>& value) : Variant(matrixForm(value)) {}
template <>
Variant::Variant(const TooN::Matrix<4, 4, double>& value) : Variant(matrixForm(value)) {}

// Rotation and translation go through the 3x3 and 3-vector forms above, so both keep only float
// precision.
template <>
Variant::Variant(const TooN::SE3<float>& value) : Variant(makeComposite()) {
    CompositeMap& members = asComposite();
    members["rotation"] = Variant(TooN::Matrix<3, 3, float>(value.get_rotation().get_matrix()));
    members["translation"] = Variant(TooN::Vector<3, float>(value.get_translation()));
}

template <>
TooN::Vector<2, float> Variant::as<TooN::Vector<2, float>>() const {
    return readVector<2>(*this);
}
template <>
TooN::Vector<3, float> Variant::as<TooN::Vector<3, float>>() const {
    return readVector<3>(*this);
}
template <>
TooN::Vector<4, float> Variant::as<TooN::Vector<4, float>>() const {
    return readVector<4>(*this);
}
template <>
TooN::Vector<6, float> Variant::as<TooN::Vector<6, float>>() const {
    return readVector<6>(*this);
}
template <>
TooN::Matrix<2, 2, float> Variant::as<TooN::Matrix<2, 2, float>>() const {
    return readMatrix<2, 2, float>(*this);
}
template <>
TooN::Matrix<2, 6, float> Variant::as<TooN::Matrix<2, 6, float>>() const {
    return readMatrix<2, 6, float>(*this);
}
template <>
TooN::Matrix<3, 3, float> Variant::as<TooN::Matrix<3, 3, float>>() const {
    return readMatrix<3, 3, float>(*this);
}
template <>
TooN::Matrix<4, 4, float> Variant::as<TooN::Matrix<4, 4, float>>() const {
    return readMatrix<4, 4, float>(*this);
}
template <>
TooN::Matrix<4, 4, double> Variant::as<TooN::Matrix<4, 4, double>>() const {
    return readMatrix<4, 4, double>(*this);
}

template <>
TooN::SE3<float> Variant::as<TooN::SE3<float>>() const {
    const CompositeMap& members = asComposite();
    // Fails through at() before translation is looked at when "rotation" is absent.
    TooN::Matrix<3, 3, float> rotation = members.at("rotation").as<TooN::Matrix<3, 3, float>>();
    // Done here first so that data that is no rotation is refused instead of reaching TooN's
    // assertion on the handedness.
    if (!keldra::orthonormaliseRows(rotation)) {
        throw std::domain_error("stored rotation is not a right-handed rotation");
    }
    // Read only after the rotation has been accepted.
    const TooN::Vector<3, float> translation = members.at("translation").as<TooN::Vector<3, float>>();
    return TooN::SE3<float>(TooN::SO3<float>(rotation), translation);
}
