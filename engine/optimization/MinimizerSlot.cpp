#include "engine/optimization/MinimizerSlot.h"

#include "engine/optimization/Minimizer.h"

#include <utility>

namespace keldra {

MinimizerSlot::MinimizerSlot(EarlyAbort earlyAbort) : earlyAbort_(earlyAbort) {}

MinimizerSlot::~MinimizerSlot() = default;

void MinimizerSlot::replace(std::unique_ptr<Minimizer> next) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool pending = earlyAbort_ == EarlyAbort::Kept &&
                             (pendingAbort_ || (minimizer_ != nullptr && minimizer_->abortRequested.load()));
        if (next != nullptr && pending) {
            next->abortRequested.store(true);
            pendingAbort_ = false;
        } else {
            pendingAbort_ = pending;
        }
        std::swap(minimizer_, next);
    }
    // `next` now holds the previous minimiser, which no other thread can reach any more.
    next.reset();
}

Minimizer* MinimizerSlot::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return minimizer_.get();
}

void MinimizerSlot::requestAbort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (minimizer_ != nullptr) {
        minimizer_->abortRequested.store(true);
    } else {
        pendingAbort_ = earlyAbort_ == EarlyAbort::Kept;
    }
}

}  // namespace keldra
