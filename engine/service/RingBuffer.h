#pragma once

#include <array>
#include <cstddef>

namespace keldra {

// The last five run times of one kind of tracker, milliseconds; -1 marks a slot not yet measured.
struct RingBuffer {
    static constexpr int kSize = 5;
    static constexpr float kUnmeasured = -1.0f;

    // Overwrites the oldest slot.
    void add(float value) {
        values[static_cast<std::size_t>(index)] = value;
        index = (index + 1) % kSize;
    }

    std::array<float, kSize> values{kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured};
    int index = 0;  // the slot the next value goes to
};

}  // namespace keldra
