#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

// What a caller needs to know of a model's input or output tensor: its element type, its
// dimensions (outermost first) and whether its values are quantized.
struct TensorDesc {
    // Element type codes of the model file format.
    static constexpr std::int32_t kFloat32 = 0;
    static constexpr std::int32_t kInt32 = 2;
    static constexpr std::int32_t kUInt8 = 3;
    static constexpr std::int32_t kInt8 = 9;

    // Quantization kinds: none, or one affine scale and zero point per tensor or per channel.
    static constexpr std::int32_t kNoQuantization = 0;
    static constexpr std::int32_t kAffineQuantization = 1;

    std::int32_t type = kFloat32;
    std::vector<std::int32_t> dims;
    std::int32_t quantization = kNoQuantization;

    // The product of the dimensions (1 for a scalar); 0 when one of them is not positive or the
    // product does not fit a size_t.
    std::size_t elementCount() const;
    // Dimension i, or 0 when the tensor has fewer dimensions.
    std::int32_t dim(std::size_t i) const { return i < dims.size() ? dims[i] : 0; }
};

}  // namespace keldra
