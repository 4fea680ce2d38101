// Object keypoint model files: the input is a model in the flat-buffer format, read, set up on
// the XNNPACK runner and, when taken, run once on inputs of one value. The runner holds its
// tensors, so a refused model leaves nothing and a taken one must run.
#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto model =
        keldra::TfliteModel::fromBuffer(std::make_shared<const std::vector<unsigned char>>(data, data + size));
    if (!model) {
        return 0;
    }
    const auto runner = keldra::XnnpackRunner::create(model, 1);
    if (!runner) {
        return 0;
    }
    for (std::size_t i = 0; i < runner->inputs().size(); ++i) {
        std::fill_n(runner->inputData(i), runner->inputs()[i].elementCount(), 0.5f);
    }
    if (!runner->invoke()) {
        std::abort();
    }
    return 0;
}
