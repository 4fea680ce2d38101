#pragma once

#include "engine/serialization/Serializable.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <map>
#include <string>

namespace keldra::test {

// A value tree as text, for comparing whole trees in one assertion: scalars as their tag
// followed by the value ("I3", "F1.5", "Dnan", "B1", S"name"), arrays as [elements] followed by
// "/" and the base template's text when there is one, composites as {key=value,...}.
std::string treeText(const Variant& value);

// The composite a record writes, in a fresh (non-transient) cache.
std::map<std::string, Variant> compositeOf(const Serializable& record);

// treeText of compositeOf.
std::string recordText(const Serializable& record);

}  // namespace keldra::test
