#pragma once

// Running a block once per process (or per object holding the token), whatever the threads.

#include <mutex>
#include <utility>

using dispatch_once_t = std::once_flag;

// Runs `block` the first time it is called with `predicate`; every other call waits until that
// run has finished.
template <typename Block>
void dispatch_once(dispatch_once_t* predicate, Block&& block) {
    std::call_once(*predicate, std::forward<Block>(block));
}
