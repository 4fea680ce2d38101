#pragma once

#include <string>

// Names and ids of the library's layer, activation and output kinds, as the stored form of a
// network records them.
namespace MiniDNN::internal {

// The decimal text of the value (no sign for non-negative values, no leading zeros).
template <typename T>
std::string to_string(const T& value);
template <>
std::string to_string<int>(const int& value);

// "FullyConnected" 0, "Convolutional" 1, "MaxPooling" 2.
int layer_id(const std::string& type);
// "Identity" 0, "ReLU" 1, "Sigmoid" 2, "Softmax" 3, "Tanh" 4, "Mish" 5.
int activation_id(const std::string& type);
// "RegressionMSE" 0, "MultiClassEntropy" 1, "BinaryClassEntropy" 2,
// "WeightedBinaryClassEntropy" 3.
//
// Each compares exactly (case included) and throws std::invalid_argument for other names.
int output_id(const std::string& type);

}  // namespace MiniDNN::internal
