#pragma once

#include "engine/serialization/Serializable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

class BinaryDecoder;
class SerializerCache;

namespace variant_detail {
template <typename>
inline constexpr bool kNoVariantForm = false;
}  // namespace variant_detail

// The engine's self-describing value: a tagged scalar, string, blob, array, string-keyed
// composite or handle (a reference to a shared record). Copies share the payload; only
// operator<< makes a deep copy. Arrays and handles may carry a base template: the shape of
// one element, from which readers make new elements.
//
// The tag letters are written to files: never renumber them.
class Variant {
public:
    enum Type : std::int32_t {
        Array = 'A',
        Bool = 'B',
        Composite = 'C',
        Double = 'D',
        Float = 'F',
        Handle = 'H',
        Int = 'I',
        None = 'N',
        Blob = 'O',
        String = 'S',
        UInt = 'U',
    };

    using CompositeMap = std::map<std::string, Variant>;
    // (cache index, [data composite]): the handle form.
    using HandleForm = std::pair<unsigned int, std::vector<Variant>>;

    struct ReferenceHolder;

    // Deepest nesting of arrays, composites and handles, and of handle resolutions, that the
    // readers accept from stored data.
    static constexpr int kMaxNestingDepth = 256;

    // Converter family: VfromT(T const&, Variant&, SerializerCache&) and
    // TfromV(Variant&, T&, SerializerCache&). The primary form covers scalars (through the
    // constructor and as<T>) and records held by value (through copyFrom and copyTo).
    template <typename T>
    struct Convert;

    // The zero value of an element type, used for base templates and new elements.
    template <typename T>
    struct Zero {
        static T value() { return T{}; }
    };

    Variant() = default;

    // Scalars: int 'I', unsigned int 'U', bool 'B', float 'F', double 'D', std::string 'S'.
    // Further forms (geometric values, points) are declared beside their types.
    template <typename T>
    Variant(const T& value);

    Type getType() const { return _type; }
    static bool isKnownType(std::int32_t code);

    // The stored value when the tag is T's, otherwise T's zero value; never converts.
    template <typename T>
    T as() const;

    // Payload access without a tag check: the caller knows the tag. On a value without a
    // payload the const forms see empty contents and the mutable forms make a payload.
    std::vector<Variant>& asArray();
    const std::vector<Variant>& asArray() const;
    CompositeMap& asComposite();
    const CompositeMap& asComposite() const;
    HandleForm& asHandle();
    const HandleForm& asHandle() const;
    std::vector<unsigned char>& asBlob();
    const std::vector<unsigned char>& asBlob() const;

    // Null when there is none.
    const Variant* baseTemplate() const;
    // Replaces the base-template slot as a whole with one holding `baseTemplate`.
    void setBaseTemplate(const Variant& baseTemplate);
    // The base template of T's zero value (a record: a default T's composite, one default
    // instance per T for the program's life), made once per pass of `cache` (and once more for
    // its transient state) and shared by every value given it in that pass.
    template <typename T>
    void setBaseTemplate(SerializerCache& cache);
    template <typename T>
    static const std::shared_ptr<Variant>& baseTemplateOf(SerializerCache& cache);

    // Direct reading, in memory only (never written): a template value may carry a reader that a
    // binary stream calls in place of filling the value from the stored bytes (see
    // BinaryDecoder). The reader leaves what it read as the value's decoded payload, which the
    // value's converter then takes instead of the value's contents. Copies of a template
    // (operator<<) keep its reader.
    using DirectReader = void (*)(BinaryDecoder& in, Variant& target, int depth);
    void setDirectReader(DirectReader reader);
    DirectReader directReader() const;
    template <typename T>
    void setDecoded(T value);
    // The decoded payload when it is a T, otherwise null.
    template <typename T>
    T* decoded() const;

    void copyFrom(const Serializable& object, SerializerCache& cache);
    // Only for a composite: the object's fromCompositeData, with this value's own cache when
    // it has one.
    void copyTo(Serializable& object, SerializerCache& cache);
    // Only for a handle: the shared instance of the handle's index.
    void dereference(std::shared_ptr<Serializable>& object, SerializerCache& cache) const;

    static unsigned int requestIndexFromCache(unsigned long address, SerializerCache& cache);
    bool isCached(const HandleForm& handle, const SerializerCache& cache) const;
    void updateCache(const HandleForm& handle, SerializerCache& cache) const;
    static bool isTransient(const SerializerCache& cache);

    // Only values with a payload take a cache.
    void setCache(const SerializerCache& cache);
    bool hasOwnCache() const;
    SerializerCache* ownCache() const;

    // Deep copy into this value; see the handling of templates in the source.
    Variant& operator<<(const Variant& source);

    // A deep copy of `shape` (as operator<< makes it) that all copies of the result share until
    // one of them is changed: a mutable accessor first gives that copy a payload of its own,
    // one level at a time (the levels below stay shared until they are changed in turn).
    // Readers make new array elements from one such copy, so an element that no stored value
    // reaches costs one shared reference, and one that is read costs only the levels it changes.
    static Variant makeSharedCopy(const Variant& shape);
    // Whether this value still shares the payload of a shared copy.
    bool isSharedCopy() const;

    // Fresh payloads.
    static Variant makeArray(std::vector<Variant> elements = {});
    static Variant makeComposite(CompositeMap members = {});
    static Variant makeHandle(unsigned int index, std::vector<Variant> elements = {});
    static Variant makeBlob(std::vector<unsigned char> bytes = {});

    // This value becomes the handle of `object` (null allowed) in the pass of `cache`: the
    // first conversion of an object carries its composite, later ones an empty composite.
    // Objects converted in a non-transient pass stay alive as long as the cache, so a new
    // object can never take over the address, and thus the index, of an earlier one.
    void assignHandle(const std::shared_ptr<const Serializable>& object, SerializerCache& cache);

private:
    // The payload for changing: made when there is none; first copied when shared (see
    // makeSharedCopy).
    ReferenceHolder& holder();
    void markShared();
    static Variant makeFresh(Type type);
    void installBaseTemplate(std::shared_ptr<Variant> baseTemplate);
    static std::shared_ptr<Variant>& templateSlot(SerializerCache& cache, std::type_index type);
    void setDecodedPayload(std::shared_ptr<void> payload, const std::type_info& type);
    template <typename T>
    void setScalar(Type type, const T& value);
    template <typename T>
    T scalar() const;

    std::uint64_t _value = 0;
    std::shared_ptr<ReferenceHolder> _payload;
    Type _type = None;
};

struct Variant::ReferenceHolder {
    CompositeMap composite;
    std::vector<unsigned char> blob;
    HandleForm handle;
    std::shared_ptr<Variant> baseTemplate;
    std::shared_ptr<SerializerCache> cache;
    DirectReader directReader = nullptr;
    std::shared_ptr<void> decoded;
    const std::type_info* decodedType = nullptr;
    // Part of a shared copy: never changed in place.
    bool shared = false;
};

template <typename T>
void Variant::setDecoded(T value) {
    setDecodedPayload(std::make_shared<T>(std::move(value)), typeid(T));
}

template <typename T>
T* Variant::decoded() const {
    if (!_payload || !_payload->decoded || *_payload->decodedType != typeid(T)) {
        return nullptr;
    }
    return static_cast<T*>(_payload->decoded.get());
}

// Reads a stored array of plain numbers of the base template's kind as a binary stream fills
// the array's template, into a decoded std::vector<Number> (defined with BinaryDecoder).
template <typename Number>
void readNumbersDirectly(BinaryDecoder& in, Variant& target, int depth);
extern template void readNumbersDirectly<int>(BinaryDecoder&, Variant&, int);
extern template void readNumbersDirectly<unsigned int>(BinaryDecoder&, Variant&, int);
extern template void readNumbersDirectly<float>(BinaryDecoder&, Variant&, int);
extern template void readNumbersDirectly<double>(BinaryDecoder&, Variant&, int);

template <typename T>
Variant::Variant(const T&) {
    static_assert(variant_detail::kNoVariantForm<T>, "no Variant form for this type; include its converter header");
}

template <typename T>
T Variant::as() const {
    static_assert(variant_detail::kNoVariantForm<T>, "no Variant form for this type; include its converter header");
    return T{};
}

template <>
Variant::Variant(const int& value);
template <>
Variant::Variant(const unsigned int& value);
template <>
Variant::Variant(const bool& value);
template <>
Variant::Variant(const float& value);
template <>
Variant::Variant(const double& value);
template <>
Variant::Variant(const std::string& value);

template <>
int Variant::as<int>() const;
template <>
unsigned int Variant::as<unsigned int>() const;
template <>
bool Variant::as<bool>() const;
template <>
float Variant::as<float>() const;
template <>
double Variant::as<double>() const;
template <>
std::string Variant::as<std::string>() const;

template <typename T>
struct Variant::Convert {
    static void VfromT(const T& value, Variant& target, SerializerCache& cache) {
        if constexpr (std::is_base_of_v<Serializable, T>) {
            target.copyFrom(value, cache);
        } else {
            (void)cache;
            target = Variant(value);
        }
    }
    static void TfromV(Variant& source, T& value, SerializerCache& cache) {
        if constexpr (std::is_base_of_v<Serializable, T>) {
            source.copyTo(value, cache);
        } else {
            (void)cache;
            value = source.as<T>();
        }
    }
};

// A blob; left empty in a transient pass.
template <>
struct Variant::Convert<std::vector<unsigned char>> {
    static void VfromT(const std::vector<unsigned char>& bytes, Variant& target, SerializerCache& cache);
    static void TfromV(Variant& source, std::vector<unsigned char>& bytes, SerializerCache& cache);
};

// A fresh array holding copies of the elements (their payloads shared).
template <>
struct Variant::Convert<std::vector<Variant>> {
    static void VfromT(const std::vector<Variant>& elements, Variant& target, SerializerCache& cache);
};

// A fresh composite holding a copy of the map (member payloads shared).
template <>
struct Variant::Convert<Variant::CompositeMap> {
    static void VfromT(const CompositeMap& members, Variant& target, SerializerCache& cache);
};

template <>
struct Variant::Convert<Variant::HandleForm> {
    static void VfromT(const HandleForm& handle, Variant& target, SerializerCache& cache);
};

namespace variant_detail {

template <typename Element>
inline constexpr bool kPlainNumber = std::is_same_v<Element, int> || std::is_same_v<Element, unsigned int> ||
                                     std::is_same_v<Element, float> || std::is_same_v<Element, double>;

// Sequences: an array of the element conversions with the element type's base template;
// a transient pass leaves the elements out. The template of a sequence of plain numbers reads
// its numbers directly.
template <typename Element, typename Sequence>
void sequenceToVariant(const Sequence& sequence, Variant& target, SerializerCache& cache) {
    std::vector<Variant> elements;
    const bool transient = Variant::isTransient(cache);
    if (!transient) {
        elements.resize(sequence.size());
        std::size_t i = 0;
        for (const Element& element : sequence) {
            Variant::Convert<Element>::VfromT(element, elements[i++], cache);
        }
    }
    target = Variant::makeArray(std::move(elements));
    target.template setBaseTemplate<Element>(cache);
    if constexpr (kPlainNumber<Element>) {
        if (transient) {
            target.setDirectReader(&readNumbersDirectly<Element>);
        }
    }
}

template <typename Element, typename Sequence>
void sequenceFromVariant(Variant& source, Sequence& sequence, SerializerCache& cache) {
    sequence.clear();
    if (source.getType() != Variant::Array) {
        return;
    }
    if constexpr (kPlainNumber<Element>) {
        if (const std::vector<Element>* numbers = source.decoded<std::vector<Element>>()) {
            sequence.assign(numbers->begin(), numbers->end());
            return;
        }
    }
    for (Variant& element : source.asArray()) {
        sequence.push_back(Variant::Zero<Element>::value());
        Variant::Convert<Element>::TfromV(element, sequence.back(), cache);
    }
}

}  // namespace variant_detail

template <typename T>
struct Variant::Convert<std::vector<T>> {
    static void VfromT(const std::vector<T>& list, Variant& target, SerializerCache& cache) {
        variant_detail::sequenceToVariant<T>(list, target, cache);
    }
    static void TfromV(Variant& source, std::vector<T>& list, SerializerCache& cache) {
        variant_detail::sequenceFromVariant<T>(source, list, cache);
    }
};

template <typename T>
struct Variant::Convert<std::deque<T>> {
    static void VfromT(const std::deque<T>& list, Variant& target, SerializerCache& cache) {
        variant_detail::sequenceToVariant<T>(list, target, cache);
    }
    static void TfromV(Variant& source, std::deque<T>& list, SerializerCache& cache) {
        variant_detail::sequenceFromVariant<T>(source, list, cache);
    }
};

template <typename A, typename B>
struct Variant::Zero<std::pair<A, B>> {
    static std::pair<A, B> value() { return {Zero<A>::value(), Zero<B>::value()}; }
};

// An array of exactly two elements, first then second.
template <typename A, typename B>
struct Variant::Convert<std::pair<A, B>> {
    static void VfromT(const std::pair<A, B>& pair, Variant& target, SerializerCache& cache) {
        std::vector<Variant> elements(2);
        Convert<A>::VfromT(pair.first, elements[0], cache);
        Convert<B>::VfromT(pair.second, elements[1], cache);
        target = makeArray(std::move(elements));
    }
    static void TfromV(Variant& source, std::pair<A, B>& pair, SerializerCache& cache) {
        if (source.getType() != Array) {
            return;
        }
        std::vector<Variant>& elements = source.asArray();
        if (elements.size() > 0) {
            Convert<A>::TfromV(elements[0], pair.first, cache);
        }
        if (elements.size() > 1) {
            Convert<B>::TfromV(elements[1], pair.second, cache);
        }
    }
};

// An array of (key, value) pairs in key order; on reading a key met twice keeps its first value.
template <typename K, typename V>
struct Variant::Convert<std::map<K, V>> {
    static void VfromT(const std::map<K, V>& map, Variant& target, SerializerCache& cache) {
        std::vector<Variant> elements;
        if (!isTransient(cache)) {
            elements.resize(map.size());
            std::size_t i = 0;
            for (const auto& entry : map) {
                Convert<std::pair<K, V>>::VfromT(std::pair<K, V>(entry.first, entry.second), elements[i++], cache);
            }
        }
        target = makeArray(std::move(elements));
        target.template setBaseTemplate<std::pair<K, V>>(cache);
    }
    static void TfromV(Variant& source, std::map<K, V>& map, SerializerCache& cache) {
        map.clear();
        if (source.getType() != Array) {
            return;
        }
        for (Variant& element : source.asArray()) {
            std::pair<K, V> entry = Zero<std::pair<K, V>>::value();
            Convert<std::pair<K, V>>::TfromV(element, entry, cache);
            map.insert(std::move(entry));
        }
    }
};

// A shared record: a handle, carrying the record's data at its first conversion in a pass.
template <typename T>
struct Variant::Convert<std::shared_ptr<T>> {
    static_assert(std::is_base_of_v<Serializable, T>, "only shared records convert to handles");

    static void VfromT(const std::shared_ptr<T>& object, Variant& target, SerializerCache& cache) {
        target.assignHandle(object, cache);
        target.template setBaseTemplate<T>(cache);
    }
    // The shared instance of the handle's index; a fresh default record when the value is no
    // handle; null for index 0 or an instance of another class.
    static void TfromV(Variant& source, std::shared_ptr<T>& object, SerializerCache& cache) {
        std::shared_ptr<Serializable> instance = std::make_shared<T>();
        source.dereference(instance, cache);
        object = std::dynamic_pointer_cast<T>(instance);
    }
};

// Fixed float arrays: N 'F' elements, no base template, filled in transient passes too.
// Reading takes at most N elements; entries without a stored element keep their values.
template <std::size_t N>
struct Variant::Convert<std::array<float, N>> {
    static void VfromT(const std::array<float, N>& values, Variant& target, SerializerCache& cache) {
        (void)cache;
        std::vector<Variant> elements;
        elements.reserve(N);
        for (float value : values) {
            elements.emplace_back(value);
        }
        target = makeArray(std::move(elements));
    }
    static void TfromV(Variant& source, std::array<float, N>& values, SerializerCache& cache) {
        (void)cache;
        if (source.getType() != Array) {
            return;
        }
        const std::vector<Variant>& elements = source.asArray();
        for (std::size_t i = 0; i < N && i < elements.size(); ++i) {
            values[i] = elements[i].as<float>();
        }
    }
};

// For readers that keep what they do not find: converts the member `key` into `field` when the
// composite has it and removes it, so that what is left are the members the reader does not know.
// A member a stream read straight into a T (a decoded payload) is taken as it is.
template <typename T>
void takeMember(Variant::CompositeMap& composite, const char* key, T& field, SerializerCache& cache) {
    const auto member = composite.find(key);
    if (member == composite.end()) {
        return;
    }
    if constexpr (std::is_move_assignable_v<T>) {
        if (T* decoded = member->second.decoded<T>()) {
            field = std::move(*decoded);
            composite.erase(member);
            return;
        }
    }
    Variant::Convert<T>::TfromV(member->second, field, cache);
    composite.erase(member);
}

// Made once per pass: every later template of T in the pass would come out the same (a second
// conversion of the default instance finds its handles already numbered), so sharing the first
// changes no index and no byte a stream writes.
template <typename T>
const std::shared_ptr<Variant>& Variant::baseTemplateOf(SerializerCache& cache) {
    std::shared_ptr<Variant>& slot = templateSlot(cache, std::type_index(typeid(T)));
    if (!slot) {
        auto made = std::make_shared<Variant>();
        if constexpr (std::is_base_of_v<Serializable, T>) {
            static const T defaultInstance{};
            made->copyFrom(defaultInstance, cache);
        } else {
            Convert<T>::VfromT(Zero<T>::value(), *made, cache);
        }
        slot = std::move(made);
    }
    return slot;
}

template <typename T>
void Variant::setBaseTemplate(SerializerCache& cache) {
    installBaseTemplate(baseTemplateOf<T>(cache));
}
