/*
 * Gives the abstract runner its defaulted virtual destructor, defined out of line.
 */
#include "engine/inference/InferenceRunner.h"

namespace keldra {

InferenceRunner::~InferenceRunner() = default;

}  // namespace keldra
