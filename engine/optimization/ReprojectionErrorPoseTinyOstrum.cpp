/*
 * Stores copies of the observation and the homogeneous point, while the intrinsics are only
 * pointed at. The plain and six-derivative instantiations are built once here; the header declares
 * them extern.
 */
#include "engine/optimization/ReprojectionErrorPoseTinyOstrum.h"

namespace keldra {

ReprojectionErrorPoseTinyOstrum::ReprojectionErrorPoseTinyOstrum(const float* intrinsics,
                                                                 const float (&observation)[2],
                                                                 const float (&point)[4])
    : intrinsics(intrinsics), observation{observation[0], observation[1]}, point{point[0], point[1], point[2], point[3]} {}

template bool ReprojectionErrorPoseTinyOstrum::operator()(const float* const*, float*) const;
template bool ReprojectionErrorPoseTinyOstrum::operator()(const Jet<float, 6>* const*, Jet<float, 6>*) const;
// Two blocks of three match the six derivative slots of Jet<float, 6>.
template class CostFunctionWithAutoDiff<ReprojectionErrorPoseTinyOstrum, 2, 3, 3>;

}  // namespace keldra
