#pragma once

#include <memory>
#include <mutex>

namespace keldra {

class Minimizer;

// Holds the minimiser of its owner's current or last run, so that another thread can abort that
// run while the owner replaces the minimiser between runs (a bundle adjuster makes a new one per
// run). replace and get belong to the owner's thread; requestAbort may come from any thread at
// any time. The minimiser is never destroyed while an abort is being delivered to it.
//
// An abort that arrives between runs, with or without a minimiser held, is by default kept: it
// stops the next run after its first step instead of being lost. An owner whose abort is meant
// only for the run in progress drops it instead, so that each replaced minimiser starts clean.
class MinimizerSlot {
public:
    enum class EarlyAbort { Kept, Dropped };

    explicit MinimizerSlot(EarlyAbort earlyAbort = EarlyAbort::Kept);
    MinimizerSlot(const MinimizerSlot&) = delete;
    MinimizerSlot& operator=(const MinimizerSlot&) = delete;
    ~MinimizerSlot();

    // Holds `next` and destroys the previous minimiser; not while the previous one runs. With
    // EarlyAbort::Kept, an abort that is still pending (requested while none was held, or set on
    // the previous minimiser after its last run ended) passes to `next`.
    void replace(std::unique_ptr<Minimizer> next);
    // The held minimiser, or null; stays valid until the owner's next replace.
    Minimizer* get() const;
    // Sets the held minimiser's abort flag; with none held, keeps the request for the next one
    // (EarlyAbort::Kept) or does nothing.
    void requestAbort();

private:
    const EarlyAbort earlyAbort_;
    mutable std::mutex mutex_;
    std::unique_ptr<Minimizer> minimizer_;
    bool pendingAbort_ = false;
};

}  // namespace keldra
