#include "engine/foundation/Level.h"

namespace keldra {

Level::Level() : scaleFactors(TooN::makeVector(0.0f, 0.0f)) {}

}  // namespace keldra
