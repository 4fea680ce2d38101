/*
 * Builds Savitzky-Golay weights from Gram polynomials and applies them to a pose history. init
 * stores the weights and dt^s. computeFilterWeights writes each weight as a sum over orders k of
 * (2k + 1) times the normaliser times the order-k polynomial at t and at the sample. gramSeries
 * yields every order up to n in one pass of the three-term recurrence. applyFilter is then a
 * weighted sum divided by the factor, and it refuses to run until init has produced at least two
 * weights.
 */
#include "engine/slam_tracking/SavGolFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

// G(2m, k) / G(2m + k + 1, k + 1) with G(a, b) = a (a - 1) ... (a - b + 1), as a product of
// ratios: the two factorial-like products alone overflow for long windows.
double gramNormaliser(int m, int k) {
    // The k = 0 value is 1 / (2m + 1), and each order multiplies in one ratio; for m = 4, k = 1
    // this gives 1/9 * 8/10 = 8/90, which equals G(8, 1) / G(10, 2).
    double ratio = 1.0 / static_cast<double>(2 * m + 1);
    for (int l = 0; l < k; ++l) {
        ratio *= static_cast<double>(2 * m - l) / static_cast<double>(2 * m + k + 1 - l);
    }
    return ratio;
}

}  // namespace

void SavGolFilter::init(int m, int t, int n, int s, double dt) {
    weights = computeFilterWeights(m, t, n, s);
    factor = std::pow(dt, s);
}

double SavGolFilter::GramPolynomial(int i, int m, int k, int s) {
    if (k < 0 || s < 0 || s > k) {
        return k == 0 && s == 0 ? 1.0 : 0.0;
    }
    // An order above 2m would need the recurrence step at order 2m + 1, where its divisor order
    // (2m - order + 1) is zero.
    if (m < 0 || m > kMaxHalfWindow || k > 2 * m) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> series;
    gramSeries(i, m, k, s, series);
    // The recurrence cannot reach order k without the lower orders, so the whole series is built
    // and its last entry returned.
    return series[static_cast<std::size_t>(k)];
}

void SavGolFilter::gramSeries(int i, int m, int n, int s, std::vector<double>& series) {
    series.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // The recurrence P(k, d) = a_k (i P(k - 1, d) + d P(k - 1, d - 1)) - b_k P(k - 2, d), row by
    // row over the orders k, each row holding the derivatives d = 0 ... s (all 0 beyond k).
    const std::size_t columns = static_cast<std::size_t>(s) + 1;
    std::vector<double> older(columns, 0.0);
    std::vector<double> previous(columns, 0.0);
    std::vector<double> current(columns, 0.0);
    previous[0] = 1.0;
    // Order 0 is the constant 1, so its s-th derivative is 1 only for s = 0 and 0 otherwise.
    series[0] = previous[columns - 1];
    for (int order = 1; order <= n; ++order) {
        // For m = 4, order 1: divisor = 8, a = 2/8 and b = 0, so P1(i) = i / 4, which is 1 at the
        // window's end i = 4.
        const double divisor = static_cast<double>(order) * static_cast<double>(2 * m - order + 1);
        const double a = static_cast<double>(4 * order - 2) / divisor;
        const double b = static_cast<double>(order - 1) * static_cast<double>(2 * m + order) / divisor;
        for (std::size_t d = 0; d < columns; ++d) {
            // The d-th derivative of i P is i P^(d) + d P^(d-1), which is why the next lower
            // derivative column enters.
            const double lower = d == 0 ? 0.0 : previous[d - 1];
            current[d] = a * (static_cast<double>(i) * previous[d] + static_cast<double>(d) * lower) - b * older[d];
        }
        // Rotates the three rows without copying; the stale row left in `current` is fully
        // overwritten at the next order.
        std::swap(older, previous);
        std::swap(previous, current);
        series[static_cast<std::size_t>(order)] = previous[columns - 1];
    }
}

std::vector<double> SavGolFilter::computeFilterWeights(int m, int t, int n, int s) {
    if (m < 0 || m > kMaxHalfWindow || n > 2 * m) {
        return {};
    }
    std::vector<double> result(static_cast<std::size_t>(2 * m + 1), 0.0);
    // A negative order fits nothing, so each of the 2m + 1 weights stays 0.
    if (n < 0) {
        return result;
    }
    // Derivatives beyond the order vanish.
    std::vector<double> atT(static_cast<std::size_t>(n) + 1, 0.0);
    // With s above n the polynomial's derivative is 0, so atT stays zero and so do all the
    // weights.
    if (s >= 0 && s <= n) {
        gramSeries(t, m, n, s, atT);
    }
    std::vector<double> coefficients(atT.size());
    for (int k = 0; k <= n; ++k) {
        const std::size_t order = static_cast<std::size_t>(k);
        coefficients[order] = static_cast<double>(2 * k + 1) * gramNormaliser(m, k) * atT[order];
    }
    std::vector<double> atSample;
    for (int j = 0; j <= 2 * m; ++j) {
        // Sample j sits at position j - m, so the first weight belongs to the oldest pose at -m;
        // the series up to order n is recomputed for each sample.
        gramSeries(j - m, m, n, 0, atSample);
        for (std::size_t order = 0; order < coefficients.size(); ++order) {
            result[static_cast<std::size_t>(j)] += coefficients[order] * atSample[order];
        }
    }
    return result;
}

bool SavGolFilter::applyFilter(const std::vector<Sample>& history, Sample& out) const {
    // m = 0 yields a single weight, which this refuses as well.
    if (history.size() != weights.size() || weights.size() < 2) {
        return false;
    }
    Sample sum = TooN::Zeros;
    for (std::size_t j = 0; j < history.size(); ++j) {
        for (int c = 0; c < 6; ++c) {
            // Each product is formed in double, but the sum is stored back as float after every
            // step.
            sum[c] = static_cast<float>(static_cast<double>(sum[c]) + static_cast<double>(history[j][c]) * weights[j]);
        }
    }
    // For s = 0 the factor is dt^0 = 1, and the weighted sum is returned unchanged.
    const float divisor = static_cast<float>(factor);
    for (int c = 0; c < 6; ++c) {
        out[c] = sum[c] / divisor;
    }
    return true;
}

}  // namespace keldra
