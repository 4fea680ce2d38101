#pragma once

// Variant forms of TooN's fixed-size vectors, matrices and rigid transforms. Vectors are
// arrays of doubles (each float component widened); matrices are arrays of their rows in the
// float vector form; an SE3 is a composite of "rotation" and "translation". None of these
// forms has a base template: their arrays always hold all elements.

#include "engine/serialization/Variant.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

template <int N>
struct Variant::Zero<TooN::Vector<N, float>> {
    static TooN::Vector<N, float> value() { return TooN::Zeros; }
};

template <int R, int C, typename P>
struct Variant::Zero<TooN::Matrix<R, C, P>> {
    static TooN::Matrix<R, C, P> value() { return TooN::Zeros; }
};

template <>
Variant::Variant(const TooN::Vector<2, float>& value);
template <>
Variant::Variant(const TooN::Vector<3, float>& value);
template <>
Variant::Variant(const TooN::Vector<4, float>& value);
template <>
Variant::Variant(const TooN::Vector<6, float>& value);
template <>
Variant::Variant(const TooN::Matrix<2, 2, float>& value);
template <>
Variant::Variant(const TooN::Matrix<2, 6, float>& value);
template <>
Variant::Variant(const TooN::Matrix<3, 3, float>& value);
template <>
Variant::Variant(const TooN::Matrix<4, 4, float>& value);
// Each entry narrowed to float first: a double matrix keeps only float precision.
template <>
Variant::Variant(const TooN::Matrix<4, 4, double>& value);
template <>
Variant::Variant(const TooN::SE3<float>& value);

// Readers take element i with as<double>() (0 for an element of another type or a missing one).
template <>
TooN::Vector<2, float> Variant::as<TooN::Vector<2, float>>() const;
template <>
TooN::Vector<3, float> Variant::as<TooN::Vector<3, float>>() const;
template <>
TooN::Vector<4, float> Variant::as<TooN::Vector<4, float>>() const;
template <>
TooN::Vector<6, float> Variant::as<TooN::Vector<6, float>>() const;
template <>
TooN::Matrix<2, 2, float> Variant::as<TooN::Matrix<2, 2, float>>() const;
template <>
TooN::Matrix<2, 6, float> Variant::as<TooN::Matrix<2, 6, float>>() const;
template <>
TooN::Matrix<3, 3, float> Variant::as<TooN::Matrix<3, 3, float>>() const;
template <>
TooN::Matrix<4, 4, float> Variant::as<TooN::Matrix<4, 4, float>>() const;
template <>
TooN::Matrix<4, 4, double> Variant::as<TooN::Matrix<4, 4, double>>() const;
// The rotation is re-orthonormalised row by row (Gram-Schmidt). Throws std::out_of_range when
// "rotation" or "translation" is missing, and std::domain_error when the stored rotation does
// not orthonormalise to a right-handed rotation.
template <>
TooN::SE3<float> Variant::as<TooN::SE3<float>>() const;
