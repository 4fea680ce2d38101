#include "engine/geometry/SymmetricEigen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

// A QL sweep converges in a few steps per eigenvalue; this many without convergence only
// happen to values no real matrix gives, and end the sweep rather than loop.
constexpr int kMaxStepsPerValue = 60;

// The rotations' radii are taken without a scaled hypot: the entries reaching this solver (sums
// of products of single-precision values) stay far inside the double range when squared.

}  // namespace

SymmetricEigen::SymmetricEigen(const double* a, int size) : _size(size) {
    bool finite = true;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c <= r; ++c) {
            const double value = a[r * size + c];
            finite = finite && std::isfinite(value);
            _vectors[r * kMaxSize + c] = value;
            _vectors[c * kMaxSize + r] = value;
        }
    }
    if (!finite) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        _values.fill(nan);
        _vectors.fill(nan);
        return;
    }
    decompose();
}

void SymmetricEigen::decompose() {
    const int n = _size;
    const auto V = [&](int r, int c) -> double& { return _vectors[r * kMaxSize + c]; };
    double* d = _values.data();
    double e[kMaxSize] = {};

    // Householder reduction to tridiagonal form (diagonal d, subdiagonal e), the reflections
    // accumulated in V; row by row from the last.
    for (int j = 0; j < n; ++j) {
        d[j] = V(n - 1, j);
    }
    for (int i = n - 1; i > 0; --i) {
        double scale = 0.0;
        double h = 0.0;
        for (int k = 0; k < i; ++k) {
            scale += std::fabs(d[k]);
        }
        if (scale == 0.0) {
            e[i] = d[i - 1];
            for (int j = 0; j < i; ++j) {
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
                V(j, i) = 0.0;
            }
        } else {
            for (int k = 0; k < i; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            double f = d[i - 1];
            double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            for (int j = 0; j < i; ++j) {
                e[j] = 0.0;
            }
            for (int j = 0; j < i; ++j) {
                f = d[j];
                V(j, i) = f;
                g = e[j] + V(j, j) * f;
                for (int k = j + 1; k < i; ++k) {
                    g += V(k, j) * d[k];
                    e[k] += V(k, j) * f;
                }
                e[j] = g;
            }
            f = 0.0;
            for (int j = 0; j < i; ++j) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            const double hh = f / (h + h);
            for (int j = 0; j < i; ++j) {
                e[j] -= hh * d[j];
            }
            for (int j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                for (int k = j; k < i; ++k) {
                    V(k, j) -= f * e[k] + g * d[k];
                }
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
            }
        }
        d[i] = h;
    }
    for (int i = 0; i < n - 1; ++i) {
        V(n - 1, i) = V(i, i);
        V(i, i) = 1.0;
        const double h = d[i + 1];
        if (h != 0.0) {
            for (int k = 0; k <= i; ++k) {
                d[k] = V(k, i + 1) / h;
            }
            for (int j = 0; j <= i; ++j) {
                double g = 0.0;
                for (int k = 0; k <= i; ++k) {
                    g += V(k, i + 1) * V(k, j);
                }
                for (int k = 0; k <= i; ++k) {
                    V(k, j) -= g * d[k];
                }
            }
        }
        for (int k = 0; k <= i; ++k) {
            V(k, i + 1) = 0.0;
        }
    }
    for (int j = 0; j < n; ++j) {
        d[j] = V(n - 1, j);
        V(n - 1, j) = 0.0;
    }
    V(n - 1, n - 1) = 1.0;

    // Implicit QL steps with shifts on the tridiagonal matrix, the rotations applied to the
    // columns of V, held as the rows of its transpose so that each rotation runs along memory.
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < r; ++c) {
            std::swap(V(r, c), V(c, r));
        }
    }
    for (int i = 1; i < n; ++i) {
        e[i - 1] = e[i];
    }
    e[n - 1] = 0.0;
    double shift = 0.0;
    double norm = 0.0;
    const double eps = std::numeric_limits<double>::epsilon();
    for (int l = 0; l < n; ++l) {
        norm = std::max(norm, std::fabs(d[l]) + std::fabs(e[l]));
        int m = l;
        while (m < n - 1 && std::fabs(e[m]) > eps * norm) {
            ++m;
        }
        for (int step = 0; m > l && step < kMaxStepsPerValue && std::fabs(e[l]) > eps * norm; ++step) {
            double g = d[l];
            double p = (d[l + 1] - g) / (2.0 * e[l]);
            double r = std::sqrt(p * p + 1.0);
            if (p < 0.0) {
                r = -r;
            }
            d[l] = e[l] / (p + r);
            d[l + 1] = e[l] * (p + r);
            const double dl1 = d[l + 1];
            double h = g - d[l];
            for (int i = l + 2; i < n; ++i) {
                d[i] -= h;
            }
            shift += h;

            p = d[m];
            double c = 1.0;
            double c2 = c;
            double c3 = c;
            const double el1 = e[l + 1];
            double s = 0.0;
            double s2 = 0.0;
            for (int i = m - 1; i >= l; --i) {
                c3 = c2;
                c2 = c;
                s2 = s;
                g = c * e[i];
                h = c * p;
                r = std::sqrt(p * p + e[i] * e[i]);
                e[i + 1] = s * r;
                const double inverse = 1.0 / r;
                s = e[i] * inverse;
                c = p * inverse;
                p = c * d[i] - s * g;
                d[i + 1] = h + s * (c * g + s * d[i]);
                double* next = &V(i + 1, 0);
                double* current = &V(i, 0);
                for (int k = 0; k < n; ++k) {
                    const double a = next[k];
                    next[k] = s * current[k] + c * a;
                    current[k] = c * current[k] - s * a;
                }
            }
            p = -s * s2 * c3 * el1 * e[l] / dl1;
            e[l] = s * p;
            d[l] = c * p;
        }
        d[l] += shift;
        e[l] = 0.0;
    }

    // Increasing order, the vectors along.
    for (int i = 0; i < n - 1; ++i) {
        int k = i;
        for (int j = i + 1; j < n; ++j) {
            if (d[j] < d[k]) {
                k = j;
            }
        }
        if (k != i) {
            std::swap(d[k], d[i]);
            for (int j = 0; j < n; ++j) {
                std::swap(V(i, j), V(k, j));
            }
        }
    }
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < r; ++c) {
            std::swap(V(r, c), V(c, r));
        }
    }
}

void SymmetricEigen::solveLeastSquares(const float* A, int rows, int cols, const float* b, double cutoff, float* x) {
    // Products of single-precision values are exact in double precision: the normal equations
    // carry the data's digits, rounded only by the sums.
    double normal[kMaxSize * kMaxSize] = {};
    double rhs[kMaxSize] = {};
    for (int r = 0; r < rows; ++r) {
        const float* row = A + r * cols;
        for (int i = 0; i < cols; ++i) {
            const double ai = row[i];
            for (int j = 0; j <= i; ++j) {
                normal[i * cols + j] += ai * static_cast<double>(row[j]);
            }
            rhs[i] += ai * static_cast<double>(b[r]);
        }
    }
    const SymmetricEigen eigen(normal, cols);
    if (std::isnan(eigen.value(0))) {
        // A value that is not finite: the solution says so.
        std::fill(x, x + cols, std::numeric_limits<float>::quiet_NaN());
        return;
    }
    const double largest = std::max(eigen.value(cols - 1), 0.0);
    const double threshold = cutoff * cutoff * largest;
    double solution[kMaxSize] = {};
    for (int k = 0; k < cols; ++k) {
        const double lambda = eigen.value(k);
        // Written so that NaN gives no step either.
        if (!(lambda > threshold)) {
            continue;
        }
        double dot = 0.0;
        for (int i = 0; i < cols; ++i) {
            dot += eigen.vector(i, k) * rhs[i];
        }
        const double weight = dot / lambda;
        for (int i = 0; i < cols; ++i) {
            solution[i] += weight * eigen.vector(i, k);
        }
    }
    for (int i = 0; i < cols; ++i) {
        x[i] = static_cast<float>(solution[i]);
    }
}

}  // namespace keldra
