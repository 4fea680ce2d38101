/*
 * Implements Identifier's constructor, which moves the given string into storage.
 */
#include "sdk/runtime/support/Identifier.h"

#include <utility>

namespace ovrix::universal_sdk {

Identifier::Identifier(std::string identifier) : _identifier(std::move(identifier)) {}

}  // namespace ovrix::universal_sdk
