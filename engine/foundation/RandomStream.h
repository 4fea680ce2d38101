#pragma once

#include <cstdint>
#include <random>

// A random stream of one component or one part of its work: the engine's generator (as
// OXRandGen: the minimal-standard linear congruential generator under a uniform integer
// distribution over [0, 2147483647] and a uniform real one over [0, 1)) with a state that no
// other thread touches, so it takes no lock.
//
// A component that draws random numbers keeps one, seeded from its owner's seed, and binds it
// to the thread that does its work (Binding): every draw of the engine's random source on that
// thread then comes from it. Its result then depends on its seed alone, not on what other
// components drew before it or meanwhile. Work split across threads (parallel hypotheses, one
// task per tree) gives each part a stream of its own, seeded from the owner's stream in a fixed
// order before the parts start, so the result is the same whether the parts run one after the
// other or side by side.
class RandomStream {
public:
    // Seeded with a draw of the engine's random source on the calling thread: from the owner's
    // stream when one is bound there, otherwise from the process-wide source.
    RandomStream();
    // The state becomes value mod 2147483647, or 1 when that is 0 (as OXRandGen::seed).
    explicit RandomStream(std::uint32_t seed);

    void seed(std::uint32_t value);
    int draw();
    double drawUnit();
    // The seed of a stream for a part of this stream's work: its next integer draw.
    std::uint32_t nextSeed() { return static_cast<std::uint32_t>(draw()); }

    // While a binding lives, the engine's random source draws from its stream on the thread
    // that made it; the stream bound before comes back when it goes. A binding is made and ends
    // on one thread, and its stream outlives it.
    class Binding {
    public:
        explicit Binding(RandomStream& stream);
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        RandomStream* _previous;
    };

    // The stream bound to the calling thread, or null.
    static RandomStream* bound();

private:
    std::minstd_rand _engine;
    std::uniform_int_distribution<int> _integers{0, 2147483647};
    std::uniform_real_distribution<double> _reals{0.0, 1.0};
};
