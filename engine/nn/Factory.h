#pragma once

#include "engine/nn/Layer.h"
#include "engine/nn/Output.h"

#include <memory>
#include <vector>

// The kinds a stored network names, rebuilt from its meta information.
namespace MiniDNN::internal {

// The layer of `index` from its entries "Layer", "Activation" and its kind's geometry, sized by
// init(). With `parameters`, their count is checked against the layer's before anything is
// sized and they are loaded after. Throws std::invalid_argument for a missing entry
// ("[function create_layer]: Meta information is incomplete"), an unknown layer or activation
// id, a geometry outside the layer's limits or parameters of another count.
std::unique_ptr<Layer> create_layer(const MetaInfo& meta, int index, const std::vector<Scalar>* parameters = nullptr);

// The output of "OutputLayer": 0 RegressionMSE, 1 and 3 MultiClassEntropy, 2 BinaryClassEntropy
// (as written: output_id), -1 none (null). Throws std::invalid_argument for another id or a
// missing entry.
std::unique_ptr<Output> create_output(const MetaInfo& meta);

}  // namespace MiniDNN::internal
