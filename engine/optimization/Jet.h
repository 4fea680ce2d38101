#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace keldra {

// A dual number for forward-mode derivatives: a value and its partial derivatives with respect
// to N seeded parameters. Running a residual formula once on Jets yields the residuals' Jacobian
// rows. Fixed size, on the stack; no operation allocates. Comparisons look at the values only,
// so branches in a formula follow the plain-number path.
template <typename T, int N>
struct Jet {
    T value{};
    std::array<T, N> derivatives{};

    Jet() = default;
    // A plain number: every derivative 0.
    explicit Jet(T v) : value(v) {}
    // Parameter k of the seeded set: derivative k is 1, the others 0.
    Jet(T v, int k) : value(v) { derivatives[static_cast<std::size_t>(k)] = T(1); }

    Jet& operator+=(const Jet& b) { return *this = *this + b; }
    Jet& operator-=(const Jet& b) { return *this = *this - b; }
    Jet& operator*=(const Jet& b) { return *this = *this * b; }
    Jet& operator/=(const Jet& b) { return *this = *this / b; }
};

// The plain number type under T: T itself for plain numbers, the element type for Jets. Lets
// generic formulas keep constants plain, which costs a Jet a scaling instead of a product.
template <typename T>
struct JetScalar {
    using type = T;
};
template <typename T, int N>
struct JetScalar<Jet<T, N>> {
    using type = T;
};
template <typename T>
using JetScalarT = typename JetScalar<T>::type;

namespace jet_detail {

// Derivative-wise a * x + b * y, the shape every rule below reduces to.
template <typename T, std::size_t N>
std::array<T, N> combine(T a, const std::array<T, N>& x, T b, const std::array<T, N>& y) {
    std::array<T, N> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = a * x[i] + b * y[i];
    }
    return out;
}

// Derivative-wise a * x.
template <typename T, std::size_t N>
std::array<T, N> scaled(T a, const std::array<T, N>& x) {
    std::array<T, N> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = a * x[i];
    }
    return out;
}

// A Jet with the given parts.
template <typename T, std::size_t N>
Jet<T, static_cast<int>(N)> makeJet(T value, const std::array<T, N>& derivatives) {
    Jet<T, static_cast<int>(N)> out;
    out.value = value;
    out.derivatives = derivatives;
    return out;
}

}  // namespace jet_detail

template <typename T, int N>
Jet<T, N> operator+(const Jet<T, N>& a) {
    return a;
}
template <typename T, int N>
Jet<T, N> operator-(const Jet<T, N>& a) {
    return jet_detail::makeJet(-a.value, jet_detail::scaled(T(-1), a.derivatives));
}

template <typename T, int N>
Jet<T, N> operator+(const Jet<T, N>& a, const Jet<T, N>& b) {
    return jet_detail::makeJet(a.value + b.value, jet_detail::combine(T(1), a.derivatives, T(1), b.derivatives));
}
template <typename T, int N>
Jet<T, N> operator+(const Jet<T, N>& a, T s) {
    return jet_detail::makeJet(a.value + s, a.derivatives);
}
template <typename T, int N>
Jet<T, N> operator+(T s, const Jet<T, N>& a) {
    return jet_detail::makeJet(s + a.value, a.derivatives);
}

template <typename T, int N>
Jet<T, N> operator-(const Jet<T, N>& a, const Jet<T, N>& b) {
    return jet_detail::makeJet(a.value - b.value, jet_detail::combine(T(1), a.derivatives, T(-1), b.derivatives));
}
template <typename T, int N>
Jet<T, N> operator-(const Jet<T, N>& a, T s) {
    return jet_detail::makeJet(a.value - s, a.derivatives);
}
template <typename T, int N>
Jet<T, N> operator-(T s, const Jet<T, N>& a) {
    return jet_detail::makeJet(s - a.value, jet_detail::scaled(T(-1), a.derivatives));
}

template <typename T, int N>
Jet<T, N> operator*(const Jet<T, N>& a, const Jet<T, N>& b) {
    return jet_detail::makeJet(a.value * b.value, jet_detail::combine(a.value, b.derivatives, b.value, a.derivatives));
}
template <typename T, int N>
Jet<T, N> operator*(const Jet<T, N>& a, T s) {
    return jet_detail::makeJet(a.value * s, jet_detail::scaled(s, a.derivatives));
}
template <typename T, int N>
Jet<T, N> operator*(T s, const Jet<T, N>& a) {
    return jet_detail::makeJet(s * a.value, jet_detail::scaled(s, a.derivatives));
}

// (a / b)' = (a' - q b') / b with q = a / b, through the reciprocal of b.
template <typename T, int N>
Jet<T, N> operator/(const Jet<T, N>& a, const Jet<T, N>& b) {
    const T inverse = T(1) / b.value;
    const T q = a.value * inverse;
    return jet_detail::makeJet(q, jet_detail::combine(inverse, a.derivatives, -q * inverse, b.derivatives));
}
template <typename T, int N>
Jet<T, N> operator/(const Jet<T, N>& a, T s) {
    const T inverse = T(1) / s;
    return jet_detail::makeJet(a.value * inverse, jet_detail::scaled(inverse, a.derivatives));
}
// (s / b)' = -s b' / b^2.
template <typename T, int N>
Jet<T, N> operator/(T s, const Jet<T, N>& b) {
    const T inverse = T(1) / b.value;
    const T q = s * inverse;
    return jet_detail::makeJet(q, jet_detail::scaled(-q * inverse, b.derivatives));
}

template <typename T, int N>
Jet<T, N> sqrt(const Jet<T, N>& a) {
    const T root = std::sqrt(a.value);
    return jet_detail::makeJet(root, jet_detail::scaled(T(1) / (T(2) * root), a.derivatives));
}
template <typename T, int N>
Jet<T, N> sin(const Jet<T, N>& a) {
    return jet_detail::makeJet(std::sin(a.value), jet_detail::scaled(std::cos(a.value), a.derivatives));
}
template <typename T, int N>
Jet<T, N> cos(const Jet<T, N>& a) {
    return jet_detail::makeJet(std::cos(a.value), jet_detail::scaled(-std::sin(a.value), a.derivatives));
}

// Sine and cosine of one argument together; a Jet needs both values for either derivative.
template <typename T, int N>
void sinCos(const Jet<T, N>& a, Jet<T, N>& sine, Jet<T, N>& cosine) {
    const T s = std::sin(a.value);
    const T c = std::cos(a.value);
    sine = jet_detail::makeJet(s, jet_detail::scaled(c, a.derivatives));
    cosine = jet_detail::makeJet(c, jet_detail::scaled(-s, a.derivatives));
}
inline void sinCos(float a, float& sine, float& cosine) {
    sine = std::sin(a);
    cosine = std::cos(a);
}
inline void sinCos(double a, double& sine, double& cosine) {
    sine = std::sin(a);
    cosine = std::cos(a);
}

template <typename T, int N>
bool operator<(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value < b.value;
}
template <typename T, int N>
bool operator>(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value > b.value;
}
template <typename T, int N>
bool operator<=(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value <= b.value;
}
template <typename T, int N>
bool operator>=(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value >= b.value;
}
template <typename T, int N>
bool operator==(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value == b.value;
}
template <typename T, int N>
bool operator!=(const Jet<T, N>& a, const Jet<T, N>& b) {
    return a.value != b.value;
}
template <typename T, int N>
bool operator<(const Jet<T, N>& a, T s) {
    return a.value < s;
}
template <typename T, int N>
bool operator>(const Jet<T, N>& a, T s) {
    return a.value > s;
}
template <typename T, int N>
bool operator<=(const Jet<T, N>& a, T s) {
    return a.value <= s;
}
template <typename T, int N>
bool operator>=(const Jet<T, N>& a, T s) {
    return a.value >= s;
}

}  // namespace keldra
