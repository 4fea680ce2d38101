/*
 * Stores copies of the observation and the homogeneous point, while the intrinsics are only
 * pointed at. The plain and four-derivative instantiations are built once here; the header
 * declares them extern.
 */
#include "engine/optimization/ReprojectionErrorIntrinsicsTinyOstrum.h"

namespace keldra {

ReprojectionErrorIntrinsicsTinyOstrum::ReprojectionErrorIntrinsicsTinyOstrum(const float* intrinsics,
                                                                             const float (&observation)[2],
                                                                             const float (&point)[4])
    : intrinsics(intrinsics), observation{observation[0], observation[1]}, point{point[0], point[1], point[2], point[3]} {}

template bool ReprojectionErrorIntrinsicsTinyOstrum::operator()(const float* const*, float*) const;
template bool ReprojectionErrorIntrinsicsTinyOstrum::operator()(const Jet<float, 4>* const*, Jet<float, 4>*) const;
// Four one-value blocks match the four derivative slots of Jet<float, 4>, with two residuals.
template class CostFunctionWithAutoDiff<ReprojectionErrorIntrinsicsTinyOstrum, 2, 1, 1, 1, 1>;

}  // namespace keldra
