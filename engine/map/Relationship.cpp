#include "engine/map/Relationship.h"

#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

namespace {

// The records of the base templates: those of one default instance per type for the program's
// life, so that writing draws no index and keeps no template object in the writer's cache.
template <typename Record>
Variant defaultRecord() {
    static const Record instance{};
    SerializerCache transient;
    transient.disable();
    Variant record;
    record.copyFrom(instance, transient);
    return record;
}

Variant pairOf(Variant first, Variant second) {
    std::vector<Variant> items(2);
    items[0] = std::move(first);
    items[1] = std::move(second);
    return Variant::makeArray(std::move(items));
}

// A keyframe's link array: element template [point, measurement].
template <typename PointType, typename MeasurementType>
Variant linkArray(std::vector<Variant> links) {
    static const Variant shape = pairOf(defaultRecord<PointType>(), defaultRecord<MeasurementType>());
    Variant array = Variant::makeArray(std::move(links));
    array.setBaseTemplate(shape);
    return array;
}

// Element template of "directMap": [keyframe, empty link array].
template <typename KeyFrameType, typename PointType, typename MeasurementType>
const Variant& entryShape() {
    static const Variant shape =
        pairOf(defaultRecord<KeyFrameType>(), linkArray<PointType, MeasurementType>({}));
    return shape;
}

[[noreturn]] void refuse(const char* what) {
    throw std::out_of_range(std::string("Relationship: ") + what);
}

// The two items of a stored pair whose first item is a composite and whose second is of kind
// `secondKind`.
std::pair<Variant*, Variant*> itemsOf(Variant& pair, Variant::Type secondKind, const char* what) {
    if (pair.getType() != Variant::Array || std::as_const(pair).asArray().size() != 2) {
        refuse(what);
    }
    std::vector<Variant>& items = pair.asArray();
    if (items[0].getType() != Variant::Composite || items[1].getType() != secondKind) {
        refuse(what);
    }
    return {&items[0], &items[1]};
}

// Removes the entry of `key` from `own` (one direction) and its links from `other` (the other).
template <typename Own, typename Other, typename Key>
void eraseEntry(Own& own, Other& other, const Key& key) {
    const auto entry = own.find(key);
    if (entry == own.end()) {
        return;
    }
    for (const auto& link : entry->second) {
        const auto back = other.find(link.first);
        if (back != other.end()) {
            back->second.erase(key);
        }
    }
    own.erase(entry);
}

// One stored link [point, measurement] of a keyframe, read from its tree, into `links`: a point
// without a payload is dropped, a point met twice keeps its first measurement.
template <typename P, typename M>
void takeLink(Variant& link, std::map<P, M>& links, SerializerCache& cache) {
    const auto [pointRecord, measurementRecord] = itemsOf(link, Variant::Composite, "a link is no [point, measurement]");
    P point(nullptr);
    pointRecord->copyTo(point, cache);
    M measurement;
    measurementRecord->copyTo(measurement, cache);
    // Every point without a payload would be one key; the map drops such points.
    if (point.hasData()) {
        links.emplace(std::move(point), std::move(measurement));
    }
}

// One stored entry [keyframe, links], read from its tree, into `read`: a keyframe met twice
// keeps its first links.
template <typename K, typename P, typename M>
void takeEntry(Variant& entry, std::map<K, std::map<P, M>>& read, SerializerCache& cache) {
    const auto [keyFrameRecord, linkRecords] = itemsOf(entry, Variant::Array, "an entry is no [keyframe, links]");
    K keyFrame;
    keyFrameRecord->copyTo(keyFrame, cache);
    std::map<P, M> links;
    for (Variant& link : linkRecords->asArray()) {
        takeLink(link, links, cache);
    }
    read.emplace(std::move(keyFrame), std::move(links));
}

// Whether the open array holds exactly the two elements of the template pair `shape`, the first
// of its first element's kind: the cursor is then at the first element's value.
bool opensPair(BinaryDecoder& in, const Variant& shape, BinaryDecoder::Container& pair, int depth) {
    if (!in.open(pair, depth) || pair.count != 2 || shape.asArray().size() != 2) {
        return false;
    }
    Variant::Type type = Variant::None;
    return in.elementType(type) && type == shape.asArray()[0].getType();
}

// The stored value at `start`, of type `type`, read into a copy of `shape` again and registered:
// the tree a direct reader turns back to.
Variant readAsTree(BinaryDecoder& in, std::size_t start, const Variant& shape, Variant::Type type, int depth) {
    in.rewind(start);
    Variant tree = shape;
    in.readTree(tree, type, depth);
    in.registerDefinitions(tree);
    return tree;
}

// A stored link read straight into `links` as its template [point, measurement] takes it.
template <typename P, typename M>
void readLinkDirectly(BinaryDecoder& in, const Variant& shape, std::map<P, M>& links, int depth) {
    const std::size_t start = in.position();
    BinaryDecoder::Container pair;
    P point(nullptr);
    M measurement;
    Variant::Type second = Variant::None;
    bool direct = opensPair(in, shape, pair, depth) && point.readDirect(in, shape.asArray()[0], depth + 1);
    direct = direct && !in.failed() && in.elementType(second) && second == shape.asArray()[1].getType();
    if (in.failed()) {
        return;
    }
    if (!direct) {
        Variant link = readAsTree(in, start, shape, Variant::Array, depth);
        if (!in.failed()) {
            takeLink(link, links, in.cache());
        }
        return;
    }
    measurement.readDirect(in, depth + 1);
    in.close(pair);
    if (!in.failed() && point.hasData()) {
        links.emplace(std::move(point), std::move(measurement));
    }
}

// A stored entry read straight into `read` as its template [keyframe, links] takes it, the
// keyframe record through its tree.
template <typename K, typename P, typename M>
void readEntryDirectly(BinaryDecoder& in, const Variant& shape, std::map<K, std::map<P, M>>& read, int depth) {
    const std::size_t start = in.position();
    BinaryDecoder::Container pair;
    Variant::Type second = Variant::None;
    if (!opensPair(in, shape, pair, depth)) {
        if (!in.failed()) {
            Variant entry = readAsTree(in, start, shape, Variant::Array, depth);
            if (!in.failed()) {
                takeEntry(entry, read, in.cache());
            }
        }
        return;
    }
    Variant keyFrameRecord = shape.asArray()[0];
    in.readTree(keyFrameRecord, keyFrameRecord.getType(), depth + 1);
    if (!in.elementType(second) || second != shape.asArray()[1].getType()) {
        if (!in.failed()) {
            Variant entry = readAsTree(in, start, shape, Variant::Array, depth);
            if (!in.failed()) {
                takeEntry(entry, read, in.cache());
            }
        }
        return;
    }
    in.registerDefinitions(keyFrameRecord);
    K keyFrame;
    keyFrameRecord.copyTo(keyFrame, in.cache());
    const Variant& linkList = shape.asArray()[1];
    BinaryDecoder::Container list;
    if (!in.open(list, depth + 1)) {
        return;
    }
    const Variant* linkShape = linkList.baseTemplate() ? &in.elementShape(linkList) : nullptr;
    std::map<P, M> links;
    in.forEachElementShapedAs(list, linkShape, depth + 1,
                              [&] { readLinkDirectly(in, *linkShape, links, depth + 2); });
    in.close(list);
    in.close(pair);
    if (!in.failed()) {
        read.emplace(std::move(keyFrame), std::move(links));
    }
}

// The stored "directMap" read straight into a direct map, as its template (an array whose base
// template is an entry) is filled and converted.
template <typename K, typename P, typename M>
void readDirectMapDirectly(BinaryDecoder& in, Variant& target, int depth) {
    BinaryDecoder::Container entries;
    if (!in.open(entries, depth)) {
        return;
    }
    const Variant* shape = target.baseTemplate() ? &in.elementShape(target) : nullptr;
    std::map<K, std::map<P, M>> read;
    in.forEachElementShapedAs(entries, shape, depth, [&] { readEntryDirectly(in, *shape, read, depth + 1); });
    in.close(entries);
    if (!in.failed()) {
        target.setDecoded(std::move(read));
    }
}

}  // namespace

template <typename K, typename P, typename M>
bool Relationship<K, P, M>::insert(const K& keyFrame, const P& point, const M& measurement) {
    const auto [link, isNew] = _reverseMap[point].insert_or_assign(keyFrame, measurement);
    _directMap[keyFrame].insert_or_assign(point, link->second);
    return isNew;
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::erase(const K& keyFrame) {
    eraseEntry(_directMap, _reverseMap, keyFrame);
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::erase(const P& point) {
    eraseEntry(_reverseMap, _directMap, point);
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::erase(const K& keyFrame, const P& point) {
    const auto links = _directMap.find(keyFrame);
    if (links == _directMap.end() || links->second.erase(point) == 0) {
        return;
    }
    const auto observers = _reverseMap.find(point);
    if (observers != _reverseMap.end()) {
        observers->second.erase(keyFrame);
    }
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::onLoaded() {
    ReverseMap rebuilt;
    for (const auto& [keyFrame, links] : _directMap) {
        for (const auto& [point, measurement] : links) {
            rebuilt[point].insert_or_assign(keyFrame, measurement);
        }
    }
    _reverseMap.swap(rebuilt);
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    std::vector<Variant> entries;
    if (!Variant::isTransient(cache)) {
        entries.reserve(_directMap.size());
        for (const auto& [keyFrame, links] : _directMap) {
            std::vector<Variant> linkRecords;
            linkRecords.reserve(links.size());
            for (const auto& [point, measurement] : links) {
                Variant pointRecord;
                pointRecord.copyFrom(point, cache);
                Variant measurementRecord;
                measurementRecord.copyFrom(measurement, cache);
                linkRecords.push_back(pairOf(std::move(pointRecord), std::move(measurementRecord)));
            }
            Variant keyFrameRecord;
            keyFrameRecord.copyFrom(keyFrame, cache);
            entries.push_back(pairOf(std::move(keyFrameRecord), linkArray<P, M>(std::move(linkRecords))));
        }
    }
    Variant stored = Variant::makeArray(std::move(entries));
    stored.setBaseTemplate(entryShape<K, P, M>());
    if (Variant::isTransient(cache)) {
        stored.setDirectReader(&readDirectMapDirectly<K, P, M>);
    }
    composite["directMap"] = std::move(stored);
}

// The bytes of toCompositeData's record, written as they come. That record converts each
// keyframe after the points it sees, and so numbers their payloads in that order, while the
// stream holds the keyframe first: the numbers are drawn beforehand in the record's order.
template <typename K, typename P, typename M>
void Relationship<K, P, M>::writeMembers(MemberEncoder& out) const {
    out.putWith("directMap", Variant::Array, [this](BinaryEncoder& stream) {
        SerializerCache& cache = stream.cache();
        stream.openArray();
        if (!cache.isTransient()) {
            for (const auto& [keyFrame, links] : _directMap) {
                for (const auto& link : links) {
                    cache.requestCacheIndex(reinterpret_cast<unsigned long>(link.first.getSharedData().get()));
                }
                cache.requestCacheIndex(reinterpret_cast<unsigned long>(keyFrame.getSharedData().get()));
                stream.elementType(Variant::Array);
                stream.openArray();
                stream.writeElement(keyFrame);
                stream.elementType(Variant::Array);
                stream.openArray();
                for (const auto& [point, measurement] : links) {
                    stream.elementType(Variant::Array);
                    stream.openArray();
                    stream.writeElement(point);
                    stream.writeElement(measurement);
                    stream.closeArray();
                }
                stream.closeArray();
                stream.closeArray();
            }
        }
        stream.closeArray();
    });
}

template <typename K, typename P, typename M>
void Relationship<K, P, M>::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    const auto member = composite.find("directMap");
    if (member == composite.end()) {
        refuse("no \"directMap\"");
    }
    if (member->second.getType() != Variant::Array) {
        refuse("\"directMap\" is no array");
    }
    if (DirectMap* decoded = member->second.decoded<DirectMap>()) {
        _directMap.swap(*decoded);
        onLoaded();
        return;
    }
    DirectMap read;
    try {
        for (Variant& entry : member->second.asArray()) {
            takeEntry(entry, read, cache);
        }
    } catch (const std::out_of_range&) {
        throw;
    } catch (const std::exception& error) {
        // One kind of failure for the map reading its members.
        throw std::out_of_range(std::string("Relationship: a stored record was refused: ") + error.what());
    }
    _directMap.swap(read);
    onLoaded();
}

template class Relationship<KeyFrame, MapPoint, Measurement>;

}  // namespace keldra
