/*
 * Maps the stored kind names of layers, activations and outputs to ids by their position in a
 * fixed name table, and gives the int case of the to_string template.
 */
#include "engine/nn/Identifiers.h"

#include <stdexcept>

namespace MiniDNN::internal {

namespace {

// The std::string is compared with each C string by value, so the match is exact; the first equal
// index wins, and a name in no slot throws the caller's own message.
int idIn(const char* const* names, int count, const std::string& name, const char* failure) {
    for (int id = 0; id < count; ++id) {
        if (name == names[id]) {
            return id;
        }
    }
    throw std::invalid_argument(failure);
}

}  // namespace

template <>
std::string to_string<int>(const int& value) {
    return std::to_string(value);
}

int layer_id(const std::string& type) {
    static const char* const kNames[] = {"FullyConnected", "Convolutional", "MaxPooling"};
    return idIn(kNames, 3, type, "[function layer_id]: Layer is not of a known type");
}

int activation_id(const std::string& type) {
    static const char* const kNames[] = {"Identity", "ReLU", "Sigmoid", "Softmax", "Tanh", "Mish"};
    return idIn(kNames, 6, type, "[function activation_id]: Activation is not of a known type");
}

int output_id(const std::string& type) {
    static const char* const kNames[] = {"RegressionMSE", "MultiClassEntropy", "BinaryClassEntropy",
                                         "WeightedBinaryClassEntropy"};
    return idIn(kNames, 4, type, "[function output_id]: Output is not of a known type");
}

}  // namespace MiniDNN::internal
