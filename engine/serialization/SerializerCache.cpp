/*
 * Holds the per-pass state that shared records need. A writer numbers object addresses and keeps
 * the first composite stored for each index. A reader registers composites found in a tree, or
 * read straight from bytes, and builds one instance per index on request. Slots of numbered
 * indexes sit in a deque by position and all others in a hash map. Each fill runs under a Filling
 * guard that counts nesting per thread and marks the index as in progress, so cyclic or very deep
 * data stops instead of recursing.
 */
#include "engine/serialization/SerializerCache.h"

#include "engine/serialization/Serializable.h"

#include <vector>

namespace {

// Resolutions nest through records' fromCompositeData, possibly across several caches, so
// the depth is counted per thread rather than per cache.
thread_local int resolutionDepth = 0;

}  // namespace

// Past the depth limit the guard neither counts nor marks the index, and the destructor undoes
// only what the constructor did; the cache stays failed.
SerializerCache::Filling::Filling(SerializerCache& cache, unsigned int index)
    : _cache(cache), _index(index), _failed(resolutionDepth >= Variant::kMaxNestingDepth) {
    if (_failed) {
        _cache._failed = true;
        return;
    }
    // _filling lists indexes of this cache only, while the depth count is shared by every cache on
    // the thread.
    ++resolutionDepth;
    _cache._filling.insert(index);
}

SerializerCache::Filling::~Filling() {
    if (!_failed) {
        --resolutionDepth;
        _cache._filling.erase(_index);
    }
}

// Index 0 is the null object: address 0 maps to it and slot 0 exists from the start, so the first
// real address gets index 1.
SerializerCache::SerializerCache() {
    _indexByAddress.emplace(0ul, 0u);
    _numbered.emplace_back();
}

// The new index is the map's current size, so indexes run without gaps: after two non-null
// addresses, a third gets 3. A repeated address returns its old index and adds no slot. The deque
// grows in step, so a slot's position always equals its index.
unsigned int SerializerCache::requestCacheIndex(unsigned long address) {
    const auto index = static_cast<unsigned int>(_indexByAddress.size());
    const auto [entry, added] = _indexByAddress.try_emplace(address, index);
    if (added) {
        // A slot a read made for the index before it was numbered here moves to its place.
        Slot& numbered = _numbered.emplace_back();
        if (!_slots.empty()) {
            if (const auto earlier = _slots.find(index); earlier != _slots.end()) {
                numbered = std::move(earlier->second);
                _slots.erase(earlier);
            }
        }
    }
    return entry->second;
}

// Indexes below the deque's size are found by position, all others in the hash map; null when
// neither holds the index.
const SerializerCache::Slot* SerializerCache::find(unsigned int index) const {
    if (index < _numbered.size()) {
        return &_numbered[index];
    }
    const auto slot = _slots.find(index);
    return slot == _slots.end() ? nullptr : &slot->second;
}

SerializerCache::Slot& SerializerCache::slot(unsigned int index) {
    // Unlike find, this creates an empty hash-map slot for an unknown index above the deque.
    return index < _numbered.size() ? _numbered[index] : _slots[index];
}

// A transient cache reports nothing as stored (isCached tests transience itself); index 0 always
// counts as stored.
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

// The first value stored for an index wins and later inserts are ignored, so the first composite
// met stays the definition.
void SerializerCache::insert(unsigned int index, const Variant& value) {
    if (_transient) {
        return;
    }
    Slot& stored = slot(index);
    if (!stored.stored) {
        stored.stored = true;
        stored.data = value;
    }
}

// Runs the record's fromCompositeData on the slot's data with the index marked in progress; when
// the guard hits the depth limit, the record is left as it came.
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
    // Looked up without creating a slot, so the early returns below leave the slots unchanged.
    Slot* found = nullptr;
    if (index < _numbered.size()) {
        found = &_numbered[index];
    } else if (const auto stored = _slots.find(index); stored != _slots.end()) {
        found = &stored->second;
    }
    if (found != nullptr && found->hasInstance) {
        object = found->instance;
        return;
    }
    if (index == 0) {
        object.reset();
        return;
    }
    // A record that refers back to one still being filled gets the caller's new default object,
    // which is not kept; the index's instance stays the one being filled.
    if (isFilling(index)) {
        return;
    }
    if (resolutionDepth >= Variant::kMaxNestingDepth) {
        _failed = true;
        return;
    }
    Slot& made = found ? *found : slot(index);
    // During a direct read, an index without data gets the object as a waiting instance;
    // registerDefinitions fills it once its data is registered.
    if (_directReads > 0 && !made.stored) {
        made.expected = object != nullptr;
    } else {
        // Asked for, the index counts as stored from now on, with or without data.
        made.stored = true;
        // A null object is still kept as the instance, so later requests for the index return null
        // too.
        if (object) {
            fill(made, index, *object);
        }
    }
    made.instance = object;
    made.hasInstance = true;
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
        // In a transient cache this check is skipped and insert stores nothing.
        if (!cache.isTransient() && (index == 0 || cache.contains(index))) {
            return;
        }
        // An empty composite is the form a later handle of an already written object carries (see
        // assignHandle), so it defines nothing.
        if (data.asComposite().empty()) {
            return;
        }
        cache.insert(index, data);
        if (cache.isExpected(index)) {
            expected.push_back(index);
        }
        // The walk continues into the data just registered, so handles nested in it are registered
        // too.
        value = &data;
    }
    if (value->getType() == Variant::Composite) {
        // A composite with its own cache is resolved against that cache by copyTo, so its handles
        // are not registered here.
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
        Slot& waiting = slot(index);
        // The flag is cleared before the fill, so the index no longer counts as waiting while its
        // record reads.
        if (waiting.expected) {
            waiting.expected = false;
            fill(waiting, index, *waiting.instance);
        }
    }
}

// Transient and stored passes keep separate tables, since a transient template leaves out the
// elements and blob bytes that a stored one holds.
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

// The index counts as stored without data, so a later insert for it is ignored and registerIn does
// not descend into it.
void SerializerCache::define(unsigned int index, std::shared_ptr<Serializable> object) {
    Slot& defined = slot(index);
    defined.stored = true;
    defined.instance = std::move(object);
    defined.hasInstance = true;
    defined.expected = false;
}

// `stored` is left as it is, so the first data inserted for the index still lands and
// registerDefinitions then fills this instance.
void SerializerCache::expect(unsigned int index, std::shared_ptr<Serializable> object) {
    Slot& waiting = slot(index);
    waiting.instance = std::move(object);
    waiting.hasInstance = true;
    waiting.expected = true;
}
