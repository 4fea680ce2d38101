#include "engine/serialization/SerializerCache.h"

#include "engine/serialization/Serializable.h"

#include <vector>

namespace {

// Resolutions nest through records' fromCompositeData, possibly across several caches, so
// the depth is counted per thread rather than per cache.
thread_local int resolutionDepth = 0;

}  // namespace

SerializerCache::Filling::Filling(SerializerCache& cache, unsigned int index)
    : _cache(cache), _index(index), _failed(resolutionDepth >= Variant::kMaxNestingDepth) {
    if (_failed) {
        _cache._failed = true;
        return;
    }
    ++resolutionDepth;
    _cache._filling.insert(index);
}

SerializerCache::Filling::~Filling() {
    if (!_failed) {
        --resolutionDepth;
        _cache._filling.erase(_index);
    }
}

SerializerCache::SerializerCache() {
    _indexByAddress.emplace(0ul, 0u);
}

unsigned int SerializerCache::requestCacheIndex(unsigned long address) {
    const auto index = static_cast<unsigned int>(_indexByAddress.size());
    return _indexByAddress.emplace(address, index).first->second;
}

const SerializerCache::Slot* SerializerCache::find(unsigned int index) const {
    const auto slot = _slots.find(index);
    return slot == _slots.end() ? nullptr : &slot->second;
}

bool SerializerCache::contains(unsigned int index) const {
    if (_transient) {
        return false;
    }
    if (index == 0) {
        return true;
    }
    const Slot* slot = find(index);
    return slot != nullptr && slot->stored;
}

void SerializerCache::insert(unsigned int index, const Variant& value) {
    if (_transient) {
        return;
    }
    Slot& slot = _slots[index];
    if (!slot.stored) {
        slot.stored = true;
        slot.data = value;
    }
}

void SerializerCache::fill(Slot& slot, unsigned int index, Serializable& object) {
    const Filling scope(*this, index);
    if (!scope.failed()) {
        // The slot outlives the call: map nodes never move.
        slot.data.copyTo(object, *this);
    }
}

void SerializerCache::getObjectInstance(unsigned int index, std::shared_ptr<Serializable>& object) {
    if (_transient) {
        return;
    }
    Slot* found = nullptr;
    if (const auto slot = _slots.find(index); slot != _slots.end()) {
        found = &slot->second;
        if (found->hasInstance) {
            object = found->instance;
            return;
        }
    }
    if (index == 0) {
        object.reset();
        return;
    }
    if (isFilling(index)) {
        return;
    }
    if (resolutionDepth >= Variant::kMaxNestingDepth) {
        _failed = true;
        return;
    }
    Slot& slot = found ? *found : _slots[index];
    if (_directReads > 0 && !slot.stored) {
        slot.expected = object != nullptr;
    } else {
        // Asked for, the index counts as stored from now on, with or without data.
        slot.stored = true;
        if (object) {
            fill(slot, index, *object);
        }
    }
    slot.instance = object;
    slot.hasInstance = true;
}

namespace {

// The registration walk of registerDefinitions; `expected` collects the indexes registered
// whose instances wait for their data.
void registerIn(SerializerCache& cache, const Variant& tree, std::vector<unsigned int>& expected) {
    const Variant* value = &tree;
    while (value->getType() == Variant::Handle) {
        const Variant::HandleForm& handle = value->asHandle();
        if (handle.second.empty()) {
            return;
        }
        const unsigned int index = handle.first;
        const Variant& data = handle.second.front();
        if (!cache.isTransient() && (index == 0 || cache.contains(index))) {
            return;
        }
        if (data.asComposite().empty()) {
            return;
        }
        cache.insert(index, data);
        if (cache.isExpected(index)) {
            expected.push_back(index);
        }
        value = &data;
    }
    if (value->getType() == Variant::Composite) {
        if (value->hasOwnCache()) {
            return;
        }
        for (const auto& member : value->asComposite()) {
            registerIn(cache, member.second, expected);
        }
    } else if (value->getType() == Variant::Array) {
        for (const Variant& element : value->asArray()) {
            registerIn(cache, element, expected);
        }
    }
}

}  // namespace

void SerializerCache::registerDefinitions(const Variant& tree) {
    std::vector<unsigned int> expected;
    registerIn(*this, tree, expected);
    // Filled once the walk is done: a record takes members out of the composite it reads, and
    // the walk reads the same composites.
    for (const unsigned int index : expected) {
        Slot& slot = _slots[index];
        if (slot.expected) {
            slot.expected = false;
            fill(slot, index, *slot.instance);
        }
    }
}

void SerializerCache::pin(unsigned long address, std::shared_ptr<const void> object) {
    _pinned.emplace(address, std::move(object));
}

std::shared_ptr<Variant>& SerializerCache::templateSlot(std::type_index type) {
    return _templates[_transient ? 1 : 0][type];
}

std::shared_ptr<Serializable> SerializerCache::instance(unsigned int index) const {
    const Slot* slot = find(index);
    return slot != nullptr && slot->hasInstance ? slot->instance : nullptr;
}

bool SerializerCache::isExpected(unsigned int index) const {
    const Slot* slot = find(index);
    return slot != nullptr && slot->expected;
}

void SerializerCache::define(unsigned int index, std::shared_ptr<Serializable> object) {
    Slot& slot = _slots[index];
    slot.stored = true;
    slot.instance = std::move(object);
    slot.hasInstance = true;
    slot.expected = false;
}

void SerializerCache::expect(unsigned int index, std::shared_ptr<Serializable> object) {
    Slot& slot = _slots[index];
    slot.instance = std::move(object);
    slot.hasInstance = true;
    slot.expected = true;
}
