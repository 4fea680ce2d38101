/*
 * Defines the model handle's defaulted constructor and virtual destructor out of line.
 */
#include "engine/recognition/Model2d.h"

namespace keldra {

Model2d::Model2d() = default;

Model2d::~Model2d() = default;

}  // namespace keldra
