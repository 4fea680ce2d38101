#pragma once

#include <vector>

namespace keldra {

// One statistic of a statistics record: the value of the frame being processed and the
// per-frame history. Only the history is serialized; the component that fills a record sets
// `current`, and whoever owns the statistics decides when to append it to `history`.
template <typename T>
struct StatisticPair {
    T current{};
    std::vector<T> history;
};

}  // namespace keldra
