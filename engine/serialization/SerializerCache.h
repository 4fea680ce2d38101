#pragma once

#include "engine/serialization/Variant.h"

#include <deque>
#include <map>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Serializable;

// The memory of one serialization or deserialization pass. Writing, it numbers shared
// objects by address (1, 2, 3 ... in order of first request; 0 is the null object) and keeps
// the composite written first for each index. Reading, it keeps the composite registered for
// each index and rebuilds each index's object once, so all handles of an index share it.
//
// A transient cache (set by disable()) stores nothing and treats every handle as already
// stored: it is used while templates are built.
class SerializerCache {
public:
    SerializerCache();

    unsigned int requestCacheIndex(unsigned long address);
    bool contains(unsigned int index) const;
    // Stores the value (sharing its payload) unless transient or already present. An index whose
    // instance a direct read made before its data came (see expect) is filled from the value now.
    void insert(unsigned int index, const Variant& value);

    // `object` comes in holding a newly made default record. Transient: unchanged. An index
    // rebuilt before: that instance. Index 0: null. Otherwise the record is filled from the
    // index's composite and kept as the index's instance.
    //
    // Stored data cannot make this recurse without bound: a request for an index whose
    // record is still being filled leaves the new default record unfilled (and does not keep
    // it), and resolutions nested deeper than Variant::kMaxNestingDepth mark the cache failed.
    void getObjectInstance(unsigned int index, std::shared_ptr<Serializable>& object);

    // Registers, for each handle index, the first data composite met in `tree` in tree order
    // (not descending into the data of an index already registered).
    void registerDefinitions(const Variant& tree);

    // Keeps an object written in this pass alive as long as the cache; `index` is the number
    // requestCacheIndex gave its address.
    template <typename T>
    void pin(unsigned int index, const std::shared_ptr<T>& object) {
        if (index >= _pinned.size()) {
            _pinned.resize(index + 1);
        }
        if (!_pinned[index]) {
            _pinned[index] = object;
        }
    }

    // The slot of the base template of one type in this pass (one for transient and one for
    // stored values): Variant::setBaseTemplate makes a template once and shares it.
    std::shared_ptr<Variant>& templateSlot(std::type_index type);

    // Handles read straight from a binary stream (BinaryDecoder::readShared) resolve here as the
    // composite form resolves them after the whole tree is read: the instance of an index is made
    // by its first use and filled from the first data stored for it, wherever in the stream that
    // data lies.
    //
    // The instance of `index`, null when none was made.
    std::shared_ptr<Serializable> instance(unsigned int index) const;
    // `index` gets its data read straight into `object`, its instance from now on.
    void define(unsigned int index, std::shared_ptr<Serializable> object);
    // `object` becomes the instance of `index`, which has no data yet: data stored later fills it.
    void expect(unsigned int index, std::shared_ptr<Serializable> object);
    // Whether the instance of `index` was made by expect and its data has not come.
    bool isExpected(unsigned int index) const;
    bool isFilling(unsigned int index) const { return !_filling.empty() && _filling.count(index) != 0; }

    // While a stream reads part of its bytes straight (a direct reader runs), records read in the
    // meantime may ask for indexes whose data comes later in the stream: the instance made for
    // such an index is filled when its data is registered, as it would have been after the read.
    class DirectReading {
    public:
        explicit DirectReading(SerializerCache& cache) : _cache(cache) { ++_cache._directReads; }
        ~DirectReading() { --_cache._directReads; }
        DirectReading(const DirectReading&) = delete;
        DirectReading& operator=(const DirectReading&) = delete;

    private:
        SerializerCache& _cache;
    };

    // Marks `index` as being filled, one resolution deeper, for the life of the object; the
    // cache fails (and failed() tells) when that is deeper than Variant::kMaxNestingDepth.
    class Filling {
    public:
        Filling(SerializerCache& cache, unsigned int index);
        ~Filling();
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;
        bool failed() const { return _failed; }

    private:
        SerializerCache& _cache;
        unsigned int _index;
        bool _failed;
    };

    void disable() { _transient = true; }
    void enable() { _transient = false; }
    bool isTransient() const { return _transient; }

    // Whether a resolution gave up on too deep a nesting.
    bool hasFailed() const { return _failed; }

private:
    // What the pass knows of one index.
    struct Slot {
        // The registered composite, when `stored`; a writer or a direct read keeps none.
        Variant data;
        std::shared_ptr<Serializable> instance;
        bool stored = false;
        bool hasInstance = false;
        // The instance waits for its data.
        bool expected = false;
    };

    void fill(Slot& slot, unsigned int index, Serializable& object);
    const Slot* find(unsigned int index) const;
    Slot& slot(unsigned int index);

    // The slots of the indexes this cache numbered (a writer's), by index; those of other
    // indexes (a reader's, which come from the bytes) by hash. Neither moves a slot once made.
    std::deque<Slot> _numbered;
    std::unordered_map<unsigned int, Slot> _slots;
    std::unordered_map<unsigned long, unsigned int> _indexByAddress;
    bool _transient = false;
    bool _failed = false;
    std::vector<std::shared_ptr<const void>> _pinned;
    std::unordered_set<unsigned int> _filling;
    int _directReads = 0;
    std::map<std::type_index, std::shared_ptr<Variant>> _templates[2];
};
