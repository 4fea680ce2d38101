#pragma once

#include <memory>

namespace ovrix::common_code {

// Whether `holder` is the only holder of its object, so that the caller may fill the object
// again in place: then whatever the holders that let go of it did with it happens before what
// the caller does next. A plain use_count() reads the count without ordering anything; copying
// the pointer raises the count with an acquiring read-modify-write, which orders the caller
// after every earlier release of it.
template <typename T>
bool isSoleHolder(const std::shared_ptr<T>& holder) {
    if (!holder) {
        return false;
    }
    const std::shared_ptr<T> probe = holder;
    return probe.use_count() == 2;
}

}  // namespace ovrix::common_code
