/*
 * Sends each draw to the stream bound to the calling thread, and otherwise to one process-wide
 * stream that is seeded from the device on first use and guarded by a mutex; seed only ever
 * touches the process-wide stream.
 */
#include "engine/foundation/OXRandGen.h"

#include "engine/foundation/RandomStream.h"

#include <mutex>
#include <random>

namespace {

std::uint32_t deviceValue() {
    std::random_device device("/dev/urandom");
    return static_cast<std::uint32_t>(device());
}

struct Source {
    std::mutex mutex;
    RandomStream stream{deviceValue()};
};

Source& source() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so the device is read once per process.
    static Source instance;
    return instance;
}

}  // namespace

int OXRandGen::draw() {
    // A bound stream is used by its own thread only, so this path takes no lock.
    if (RandomStream* stream = RandomStream::bound()) {
        return stream->draw();
    }
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stream.draw();
}

double OXRandGen::drawUnit() {
    if (RandomStream* stream = RandomStream::bound()) {
        return stream->drawUnit();
    }
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stream.drawUnit();
}

void OXRandGen::seed(std::uint32_t value) {
    Source& s = source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stream.seed(value);
}
