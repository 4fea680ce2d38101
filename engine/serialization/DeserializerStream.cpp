#include "engine/serialization/DeserializerStream.h"

#include "engine/serialization/Serializable.h"
#include "engine/serialization/Variant.h"

#include <exception>

DeserializerStream::~DeserializerStream() = default;

DeserializerStream& DeserializerStream::operator>>(Serializable& record) {
    Variant root = Variant::makeComposite();
    _cache.disable();
    switch (_templateMode) {
    case EmptyTemplate:
        record.toEmptyTemplate(root.asComposite());
        break;
    case CurrentValues:
        record.toCompositeData(root.asComposite(), _cache);
        break;
    case PreloadTemplate:
        record.toPreloadTemplate(root.asComposite());
        break;
    default:
        break;
    }
    _cache.enable();

    readObject(root);
    if (!good()) {
        return *this;
    }
    try {
        // Registering the data may fill records a direct read made meanwhile.
        initializeCache(root);
        record.fromCompositeData(root.asComposite(), _cache);
    } catch (const std::exception&) {
        // A record refuses data it cannot hold (a missing required member, a blob shorter than
        // its stated size); that is bad input, not a fault of the caller.
        markFailed();
    }
    if (_cache.hasFailed()) {
        markFailed();
    }
    return *this;
}

DeserializerStream& DeserializerStream::operator>>(Variant& tree) {
    readObject(tree);
    if (good()) {
        try {
            initializeCache(tree);
        } catch (const std::exception&) {
            markFailed();
        }
    }
    return *this;
}

void DeserializerStream::initializeCache(const Variant& tree) {
    _cache.registerDefinitions(tree);
}
