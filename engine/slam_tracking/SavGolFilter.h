#pragma once

#include <TooN/TooN.h>

#include <vector>

namespace keldra {

// Savitzky-Golay smoothing of a short history of camera poses, each a six-float vector: the
// least-squares polynomial of order n through the 2m + 1 newest samples, evaluated (or its s-th
// derivative) at sample position t of -m ... m, as fixed weights computed from Gram polynomials.
// The SLAM tracker fits a cubic to the last nine poses of an object and takes its value at the
// newest one (m = 4, t = 4, n = 3, s = 0).
class SavGolFilter {
public:
    using Sample = TooN::Vector<6, float>;

    // The largest half window: longer histories are no pose filter's.
    static constexpr int kMaxHalfWindow = 1024;

    // weights := computeFilterWeights(m, t, n, s); factor := dt^s.
    void init(int m, int t, int n, int s, double dt);
    // The 2m + 1 weights, sample -m first; all 0 for n < 0. None (an empty list) for m < 0,
    // m > kMaxHalfWindow or n > 2m, where no polynomial of that order is determined.
    static std::vector<double> computeFilterWeights(int m, int t, int n, int s);
    // The s-th derivative at i of the Gram polynomial of order k over -m ... m, in double: 1 for
    // k = 0 and s = 0, 0 for k < 1 otherwise and for s < 0 or s > k; not a number for k > 2m or
    // m beyond kMaxHalfWindow.
    static double GramPolynomial(int i, int m, int k, int s);
    // out := (sum over j of history[j] weights[j]) / factor, the running sum kept in single
    // precision. False, with `out` untouched, when the history (oldest first) does not have one
    // entry per weight or there are fewer than two weights. The history is only read: the tracker
    // keeps it from frame to frame, and a copy each frame would cost an allocation.
    bool applyFilter(const std::vector<Sample>& history, Sample& out) const;

    std::vector<double> weights;
    double factor = 1.0;

private:
    // series[k] = the s-th derivative at i of the Gram polynomial of order k, for k = 0 ... n
    // (0 <= s, n <= 2m).
    static void gramSeries(int i, int m, int n, int s, std::vector<double>& series);
};

}  // namespace keldra
