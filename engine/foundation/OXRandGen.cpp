#include "engine/foundation/OXRandGen.h"

#include <mutex>
#include <random>

namespace {

constexpr std::uint32_t kModulus = 2147483647u;

std::minstd_rand::result_type stateFor(std::uint32_t value) {
    const std::uint32_t reduced = value % kModulus;
    return reduced == 0 ? 1u : reduced;
}

std::uint32_t deviceValue() {
    std::random_device device("/dev/urandom");
    return static_cast<std::uint32_t>(device());
}

struct Source {
    std::mutex mutex;
    std::minstd_rand engine{stateFor(deviceValue())};
    std::uniform_int_distribution<int> distribution{0, 2147483647};
    std::uniform_real_distribution<double> distributionDbl{0.0, 1.0};
};

Source& source() {
    static Source instance;
    return instance;
}

}  // namespace

int OXRandGen::draw() {
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.distribution(s.engine);
}

double OXRandGen::drawUnit() {
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.distributionDbl(s.engine);
}

void OXRandGen::seed(std::uint32_t value) {
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.engine.seed(stateFor(value));
    s.distribution.reset();
    s.distributionDbl.reset();
}
