#pragma once

// Variant forms of TooN's fixed-size vectors, matrices and rigid transforms. Vectors are
// arrays of doubles (each float component widened); matrices are arrays of their rows in the
// float vector form; an SE3 is a composite of "rotation" and "translation". None of these
// forms has a base template: their arrays always hold all elements. Elements are rounded to
// float both ways; doubles beyond the float range become infinities of their sign.

#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/BinaryEncoder.h"
#include "engine/serialization/Variant.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <limits>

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

namespace keldra {

inline float narrowedToFloat(double value);

}  // namespace keldra

// The vector form written straight to a binary encoder: N doubles.
template <int N>
struct DirectEncoding<TooN::Vector<N, float>> {
    static constexpr Variant::Type type = Variant::Array;
    static void write(BinaryEncoder& out, const TooN::Vector<N, float>& vector) {
        out.openArray();
        for (int i = 0; i < N; ++i) {
            out.elementType(Variant::Double);
            out.writeDouble(static_cast<double>(keldra::narrowedToFloat(static_cast<double>(vector[i]))));
        }
        out.closeArray();
    }
};

namespace keldra {

// Rounded to float; beyond the float range (which a plain conversion leaves undefined), infinite
// with the value's sign. NaN stays NaN.
inline float narrowedToFloat(double value) {
    if (value > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// The vector and matrix forms read from float ('F') elements as well as from doubles: some
// writers of map records stored their vectors as floats. Elements of other kinds, and missing
// ones, read as 0; doubles beyond the float range as infinities.
inline float floatOrDoubleElement(const Variant& array, int index) {
    if (array.getType() != Variant::Array || index < 0) {
        return 0.0f;
    }
    const std::vector<Variant>& elements = array.asArray();
    if (static_cast<std::size_t>(index) >= elements.size()) {
        return 0.0f;
    }
    const Variant& element = elements[static_cast<std::size_t>(index)];
    return element.getType() == Variant::Float ? element.as<float>() : narrowedToFloat(element.as<double>());
}

template <int N>
TooN::Vector<N, float> vectorFromFloatOrDouble(const Variant& form) {
    TooN::Vector<N, float> vector;
    for (int i = 0; i < N; ++i) {
        vector[i] = floatOrDoubleElement(form, i);
    }
    return vector;
}

template <int R, int C>
TooN::Matrix<R, C, float> matrixFromFloatOrDouble(const Variant& form) {
    static const Variant kMissingRow;
    const bool isArray = form.getType() == Variant::Array;
    TooN::Matrix<R, C, float> matrix;
    for (int r = 0; r < R; ++r) {
        const bool present = isArray && static_cast<std::size_t>(r) < form.asArray().size();
        const Variant& row = present ? form.asArray()[static_cast<std::size_t>(r)] : kMissingRow;
        for (int c = 0; c < C; ++c) {
            matrix[r][c] = floatOrDoubleElement(row, c);
        }
    }
    return matrix;
}

// A stored vector member read straight (BinaryDecoder), as its template of N doubles takes it and
// FloatOrDoubleMemberReader then reads it: element i < N stored as a double sets component i,
// every other element is skipped.
template <int N>
void readVectorDirectly(BinaryDecoder& in, TooN::Vector<N, float>& vector, int depth) {
    BinaryDecoder::Container array;
    if (!in.open(array, depth)) {
        return;
    }
    for (std::uint32_t i = 0; i < array.count && !in.failed(); ++i) {
        Variant::Type type = Variant::None;
        if (!in.elementType(type)) {
            return;
        }
        if (i < static_cast<std::uint32_t>(N) && type == Variant::Double) {
            vector[static_cast<int>(i)] = narrowedToFloat(in.readDouble());
        } else {
            in.discard(type, depth + 1);
        }
    }
    in.close(array);
}

// A reading visitor (see CompositeMembers.h) for records that take their vectors and matrices
// from float or double elements: takeMember for every other member.
struct FloatOrDoubleMemberReader {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const char* key, T& field) const {
        ::takeMember(composite, key, field, cache);
    }
    template <int N>
    void operator()(const char* key, TooN::Vector<N, float>& field) const {
        take(key, [&field](const Variant& form) { field = vectorFromFloatOrDouble<N>(form); });
    }
    template <int R, int C>
    void operator()(const char* key, TooN::Matrix<R, C, float>& field) const {
        take(key, [&field](const Variant& form) { field = matrixFromFloatOrDouble<R, C>(form); });
    }

private:
    template <typename Read>
    void take(const char* key, Read&& read) const {
        const auto member = composite.find(key);
        if (member != composite.end()) {
            read(member->second);
            composite.erase(member);
        }
    }
};

}  // namespace keldra
