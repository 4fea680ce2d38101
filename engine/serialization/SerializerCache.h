#pragma once

#include "engine/serialization/Variant.h"

#include <map>
#include <memory>
#include <set>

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
    // Stores the value (sharing its payload) unless transient or already present.
    void insert(unsigned int index, const Variant& value);

    // `object` comes in holding a newly made default record. Transient: unchanged. An index
    // rebuilt before: that instance. Index 0: null. Otherwise the record is filled from the
    // index's composite and kept as the index's instance.
    //
    // Stored data cannot make this recurse without bound: a request for an index whose
    // record is still being filled leaves the new default record unfilled (and does not keep
    // it), and resolutions nested deeper than Variant::kMaxNestingDepth mark the cache failed.
    void getObjectInstance(unsigned int index, std::shared_ptr<Serializable>& object);

    // Keeps an object written in this pass alive as long as the cache.
    void pin(unsigned long address, std::shared_ptr<const void> object);

    void disable() { _transient = true; }
    void enable() { _transient = false; }
    bool isTransient() const { return _transient; }

    // Whether a resolution gave up on too deep a nesting.
    bool hasFailed() const { return _failed; }

private:
    std::map<unsigned int, Variant> _entries;
    std::map<unsigned int, std::shared_ptr<Serializable>> _instances;
    std::map<unsigned long, unsigned int> _indexByAddress;
    bool _transient = false;
    bool _failed = false;
    std::map<unsigned long, std::shared_ptr<const void>> _pinned;
    std::set<unsigned int> _filling;
};
