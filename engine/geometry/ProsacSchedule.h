#pragma once

namespace keldra {

// The pace of progressive sampling (PROSAC) over matches ranked from the most reliable: samples
// come from a pool of the best-ranked matches that grows as sampling goes on, so that sample t
// is drawn from the pool in which a budget of samples, spread uniformly over all matches, would
// have drawn its t-th. Until the pool's turn to grow has come, each sample holds the pool's newest
// match, which the smaller pool before it could not draw.
class ProsacSchedule {
public:
    // For matchCount >= 4 ranked matches and a budget of samples; no sample is current yet.
    ProsacSchedule(int matchCount, int budget);

    // Moves to the next sample (the first call gives sample 1), growing the pool when its turn has
    // come.
    void nextSample();

    // The current sample t, counted from 1.
    int sample() const { return _sample; }
    // Matches of the lowest ranks the current sample is drawn from.
    int poolSize() const { return _poolSize; }
    // True: the sample is three matches among the first poolSize() - 1 and the match of rank
    // poolSize() - 1 (counted from 0). False: four matches among the first poolSize().
    bool includesNewest() const { return _sample < _poolTurn; }

    // The number of samples after which sampling stops, given the inlier ratio w of the best
    // hypothesis so far: the budget, or fewer when fewer already give a chance of at most 0.001
    // that no sample of four was free of outliers: ln(0.001) / ln(1 - w^4), rounded by
    // roundSampleCount. A ratio of 1 gives 0.
    static int sampleLimit(int budget, double inlierRatio);
    // To the nearest integer, halfway cases to the even one.
    static int roundSampleCount(double samples);

private:
    int _matchCount;
    // The expected number of samples, out of the budget, drawn from the pool of the current size
    // alone (T), and the sample at which the pool grows next (T').
    double _poolSamples;
    double _poolTurn = 1.0;
    int _poolSize = 4;
    int _sample = 0;
};

}  // namespace keldra
