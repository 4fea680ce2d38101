/*
 * Gives the default behaviour of outputs: any matrix target passes the check, while class labels
 * are refused by both the check and evaluate unless a kind overrides them.
 */
#include "engine/nn/Output.h"

#include <stdexcept>

namespace MiniDNN {

namespace {

const char kNoClassLabels[] = "[class Output]: This output type cannot take class labels as target data";

}  // namespace

void Output::check_target_data(const Matrix&) {}

void Output::check_target_data(const IntegerVector&) {
    throw std::invalid_argument(kNoClassLabels);
}

void Output::evaluate(const Matrix&, const IntegerVector&) {
    throw std::invalid_argument(kNoClassLabels);
}

}  // namespace MiniDNN
