/*
 * Publishes the build configuration, number and date as strings. The number is checked at compile
 * time to be decimal digits, and the date is assembled at compile time from __DATE__ and __TIME__.
 */
#include "engine/foundation/BuildValues.h"

#include "common/core/BuildText.h"

#ifndef OVRIX_ENGINE_BUILD_NUMBER
#define OVRIX_ENGINE_BUILD_NUMBER "0"
#endif

namespace keldra {
namespace {

using ovrix::common_code::BuildDateText;
using ovrix::common_code::isDecimalText;
using ovrix::common_code::makeBuildDateText;

static_assert(isDecimalText(OVRIX_ENGINE_BUILD_NUMBER), "OVRIX_ENGINE_BUILD_NUMBER must be decimal digits");

constexpr BuildDateText kBuildDate = makeBuildDateText(__DATE__, __TIME__);

}  // namespace

const char* const gBuildConfiguration = "release";
const char* const gBuildNumber = OVRIX_ENGINE_BUILD_NUMBER;
// kBuildDate has static storage, so this pointer stays valid for the whole run.
const char* const gBuildDate = kBuildDate.data();

}  // namespace keldra
