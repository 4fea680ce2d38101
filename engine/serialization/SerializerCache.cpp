#include "engine/serialization/SerializerCache.h"

#include "engine/serialization/Serializable.h"

namespace {

// Resolutions nest through records' fromCompositeData, possibly across several caches, so
// the depth is counted per thread rather than per cache.
thread_local int resolutionDepth = 0;

class ResolutionScope {
public:
    ResolutionScope(std::set<unsigned int>& filling, unsigned int index) : _filling(filling), _index(index) {
        ++resolutionDepth;
        _filling.insert(index);
    }
    ~ResolutionScope() {
        --resolutionDepth;
        _filling.erase(_index);
    }
    ResolutionScope(const ResolutionScope&) = delete;
    ResolutionScope& operator=(const ResolutionScope&) = delete;

private:
    std::set<unsigned int>& _filling;
    unsigned int _index;
};

}  // namespace

SerializerCache::SerializerCache() {
    _indexByAddress.emplace(0ul, 0u);
}

unsigned int SerializerCache::requestCacheIndex(unsigned long address) {
    const auto found = _indexByAddress.find(address);
    if (found != _indexByAddress.end()) {
        return found->second;
    }
    const auto index = static_cast<unsigned int>(_indexByAddress.size());
    _indexByAddress.emplace(address, index);
    return index;
}

bool SerializerCache::contains(unsigned int index) const {
    if (_transient) {
        return false;
    }
    return index == 0 || _entries.count(index) != 0;
}

void SerializerCache::insert(unsigned int index, const Variant& value) {
    if (_transient) {
        return;
    }
    _entries.emplace(index, value);
}

void SerializerCache::getObjectInstance(unsigned int index, std::shared_ptr<Serializable>& object) {
    if (_transient) {
        return;
    }
    const auto instance = _instances.find(index);
    if (instance != _instances.end()) {
        object = instance->second;
        return;
    }
    if (index == 0) {
        object.reset();
        return;
    }
    if (_filling.count(index) != 0) {
        return;
    }
    if (resolutionDepth >= Variant::kMaxNestingDepth) {
        _failed = true;
        return;
    }
    if (object) {
        ResolutionScope scope(_filling, index);
        _entries[index].copyTo(*object, *this);
    }
    _instances[index] = object;
}

void SerializerCache::pin(unsigned long address, std::shared_ptr<const void> object) {
    _pinned.emplace(address, std::move(object));
}
