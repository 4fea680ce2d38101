/*
 * A thread-local pointer makes the binding, and OXRandGen asks bound() before it falls back to its
 * process-wide source.
 */
#include "engine/foundation/RandomStream.h"

#include "engine/foundation/OXRandGen.h"

namespace {

// Each thread starts with null; nested Bindings restore the value they replaced.
thread_local RandomStream* tBound = nullptr;

constexpr std::uint32_t kModulus = 2147483647u;

std::minstd_rand::result_type stateFor(std::uint32_t value) {
    const std::uint32_t reduced = value % kModulus;
    // Example: 0 and 2147483647 both reduce to 0 and give state 1, since a zero state stays zero
    // under a multiplier-only generator.
    return reduced == 0 ? 1u : reduced;
}

}  // namespace

RandomStream::RandomStream() : RandomStream(static_cast<std::uint32_t>(OXRandGen::draw())) {}

RandomStream::RandomStream(std::uint32_t value) : _engine(stateFor(value)) {}

void RandomStream::seed(std::uint32_t value) {
    _engine.seed(stateFor(value));
    // Resetting drops values the distributions cached from the old state.
    _integers.reset();
    _reals.reset();
}

int RandomStream::draw() {
    return _integers(_engine);
}

double RandomStream::drawUnit() {
    return _reals(_engine);
}

RandomStream::Binding::Binding(RandomStream& stream) : _previous(tBound) {
    tBound = &stream;
}

RandomStream::Binding::~Binding() {
    tBound = _previous;
}

RandomStream* RandomStream::bound() {
    return tBound;
}
