#include "engine/map/DatasetBase.h"

namespace keldra {

DatasetBase::~DatasetBase() = default;

}  // namespace keldra
