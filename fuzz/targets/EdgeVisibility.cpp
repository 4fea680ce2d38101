// The edge model's visibility records of object targets: the input is read through the binary
// stream as a visibility network (whose network comes by handle) and as a visibility look-up
// table. A taken record must answer a prediction: the network with no flags or its flag count
// (or the refusal of a first layer that does not take seven values), the table with the flags of
// one of its entries or none, from a table whose keys all have a finite logarithm.
#include "engine/nn/Network.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/BinaryInputStream.h"

#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "edge visibility: %s\n", what);
    std::abort();
}

const TooN::SE3<float> kQuery(TooN::SO3<float>::exp(TooN::makeVector(0.2f, -0.1f, 0.3f)),
                              TooN::makeVector(0.1f, 0.05f, 2.0f));

void predictWithNetwork(keldra::EdgeVisibilityNet& net) {
    std::vector<bool> visible{true};
    try {
        net.predictVisibility(kQuery, visible);
    } catch (const std::invalid_argument&) {
        if (visible != std::vector<bool>{true}) {
            fail("a refused prediction changed the flags");
        }
        return;
    }
    if (!visible.empty() && visible.size() != static_cast<std::size_t>(net.numOutputFlags)) {
        fail("the network gave another number of flags than stored");
    }
}

void predictWithTable(const keldra::EdgeVisibilityLut& lut) {
    bool sizeFound = false;
    std::vector<bool> visible;
    lut.predictVisibility(kQuery, visible);
    for (const auto& entry : lut.table()) {
        if (!std::isfinite(TooN::norm(entry.first.ln()))) {
            fail("the table kept a key without a finite logarithm");
        }
        sizeFound = sizeFound || entry.second.size() == visible.size();
    }
    if (!visible.empty() && !sizeFound) {
        fail("the table answered flags of no entry");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        keldra::EdgeVisibilityNet net;
        BinaryInputStream stream(data, size);
        stream >> net;
        if (stream.good()) {
            predictWithNetwork(net);
        }
    }
    {
        keldra::EdgeVisibilityLut lut;
        BinaryInputStream stream(data, size);
        stream >> lut;
        if (stream.good()) {
            predictWithTable(lut);
        }
    }
    return 0;
}
