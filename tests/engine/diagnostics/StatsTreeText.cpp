/*
 * Renders Variant value trees as compact one-line text so a test can compare a whole tree with one
 * string. treeText recurses through arrays and composites and prefixes each scalar with a
 * one-letter type tag. compositeOf runs a record's toCompositeData into a new map with a new
 * cache, and recordText renders that map.
 */
#include "tests/engine/diagnostics/StatsTreeText.h"

#include <sstream>

namespace keldra::test {

std::string treeText(const Variant& value) {
    std::ostringstream text;
    switch (value.getType()) {
    case Variant::Int:
        text << "I" << value.as<int>();
        break;
    case Variant::UInt:
        text << "U" << value.as<unsigned int>();
        break;
    case Variant::Bool:
        // No boolalpha is set, so a bool prints as 0 or 1, e.g. "B1".
        text << "B" << value.as<bool>();
        break;
    case Variant::Float:
        text << "F" << value.as<float>();
        break;
    case Variant::Double:
        text << "D" << value.as<double>();
        break;
    case Variant::String:
        text << "S\"" << value.as<std::string>() << "\"";
        break;
    case Variant::Array: {
        text << "[";
        // The separator starts empty and becomes "," after the first element, so two ints give
        // "[I1,I2]" with no leading comma.
        const char* separator = "";
        for (const Variant& element : value.asArray()) {
            text << separator << treeText(element);
            separator = ",";
        }
        text << "]";
        // The base template's text follows a "/", so it stays distinguishable from the elements.
        if (const Variant* baseTemplate = value.baseTemplate()) {
            text << "/" << treeText(*baseTemplate);
        }
        break;
    }
    case Variant::Composite: {
        text << "{";
        const char* separator = "";
        for (const auto& [key, member] : value.asComposite()) {
            text << separator << key << "=" << treeText(member);
            separator = ",";
        }
        text << "}";
        break;
    }
    default:
        text << static_cast<char>(value.getType());
        break;
    }
    return text.str();
}

std::map<std::string, Variant> compositeOf(const Serializable& record) {
    std::map<std::string, Variant> composite;
    // A new cache per call, so nothing cached from one record's conversion carries into the next.
    SerializerCache cache;
    record.toCompositeData(composite, cache);
    return composite;
}

std::string recordText(const Serializable& record) {
    // Wrapping the map as a composite makes the text start with "{".
    return treeText(Variant::makeComposite(compositeOf(record)));
}

}  // namespace keldra::test
