#include "engine/foundation/BuildValues.h"

#include "common/core/BuildText.h"

#ifndef OVRIX_ENGINE_BUILD_NUMBER
#define OVRIX_ENGINE_BUILD_NUMBER "0"
#endif

namespace ovrix::keldra {
namespace {

static_assert(common_code::isDecimalText(OVRIX_ENGINE_BUILD_NUMBER), "OVRIX_ENGINE_BUILD_NUMBER must be decimal digits");

constexpr common_code::BuildDateText kBuildDate = common_code::makeBuildDateText(__DATE__, __TIME__);

}  // namespace

const char* const gBuildConfiguration = "release";
const char* const gBuildNumber = OVRIX_ENGINE_BUILD_NUMBER;
const char* const gBuildDate = kBuildDate.data();

}  // namespace ovrix::keldra
