// Stored neural networks (the edge-visibility network of object targets): the input is read as a
// network record through the binary stream. A refused record leaves the network empty; a taken
// one must run: a batch of two observations goes through all its layers and comes out with the
// last layer's size.
#include "engine/nn/Network.h"
#include "engine/serialization/BinaryInputStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "neural network: %s\n", what);
    std::abort();
}

// The rows of layer `index`'s input (in) or output, from the stored structure.
int layerSize(const MiniDNN::MetaInfo& meta, int index, bool in) {
    const std::string s = std::to_string(index);
    switch (meta.at("Layer" + s)) {
    case 0:
        return meta.at((in ? "in_size" : "out_size") + s);
    case 1:
        return in ? meta.at("in_width" + s) * meta.at("in_height" + s) * meta.at("in_channels" + s)
                  : (meta.at("in_width" + s) - meta.at("window_width" + s) + 1) *
                        (meta.at("in_height" + s) - meta.at("window_height" + s) + 1) * meta.at("out_channels" + s);
    default:
        return in ? meta.at("in_width" + s) * meta.at("in_height" + s) * meta.at("in_channels" + s)
                  : (meta.at("in_width" + s) / meta.at("pooling_width" + s)) *
                        (meta.at("in_height" + s) / meta.at("pooling_height" + s)) * meta.at("in_channels" + s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MiniDNN::Network network;
    BinaryInputStream stream(data, size);
    stream >> network;
    if (!stream.good()) {
        if (network.num_layers() != 0) {
            fail("a refused record left layers behind");
        }
        return 0;
    }
    if (network.num_layers() == 0) {
        return 0;
    }
    const MiniDNN::MetaInfo meta = network.get_meta_info();
    const int last = static_cast<int>(network.num_layers()) - 1;
    const MiniDNN::Matrix input = MiniDNN::Matrix::Constant(layerSize(meta, 0, true), 2, 0.5f);
    const MiniDNN::Matrix& output = network.forward(input);
    if (output.rows() != layerSize(meta, last, false) || output.cols() != 2) {
        fail("the output does not have the last layer's size");
    }
    return 0;
}
