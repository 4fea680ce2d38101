#include "engine/optimization/Minimizer.h"

#include "engine/optimization/Irls.h"
#include "engine/optimization/LevenbergMarquardt.h"

namespace keldra {

Minimizer::~Minimizer() = default;

std::unique_ptr<Minimizer> Minimizer::create(const Options& options, int parameterSize) {
    if (options.minimizerType == 1) {
        if (parameterSize == 6) {
            return std::make_unique<Irls<6>>();
        }
        return std::make_unique<Irls<-1>>();
    }
    if (options.minimizerType == 0 && parameterSize == 6) {
        return std::make_unique<LevenbergMarquardt<6>>();
    }
    return std::make_unique<LevenbergMarquardt<-1>>();
}

}  // namespace keldra
