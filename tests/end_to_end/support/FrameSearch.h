#pragma once

// Searches in the outcomes of a run's frames, for runs whose checks count frames between events.

#include <algorithm>
#include <vector>

namespace ovrix::test {

// The first frame from `from` on where `condition` holds; -1 for none.
template <typename Outcome, typename Condition>
int firstFrom(const std::vector<Outcome>& frames, int from, Condition condition) {
    for (int k = std::max(from, 0); k < static_cast<int>(frames.size()); ++k) {
        if (condition(frames[static_cast<std::size_t>(k)])) {
            return k;
        }
    }
    return -1;
}

}  // namespace ovrix::test
