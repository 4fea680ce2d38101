/*
 * Implements the tagged value. Scalars live inline in an eight-byte word, while strings, blobs,
 * arrays, composites and handles share a reference-counted payload that mutable accessors copy
 * first when it is marked shared. Records convert through copyFrom and copyTo, and handles through
 * assignHandle and dereference, all against the pass's SerializerCache. operator<< is the deep
 * copy and also derives templates: arrays with a base template and handles keep only their shape.
 */
#include "engine/serialization/Variant.h"

#include "engine/serialization/SerializerCache.h"

#include <cstring>

namespace {

// Empty fallbacks that the const accessors return by reference for a value without a payload; they
// live for the whole program, so those references never dangle.
const std::vector<Variant> kNoElements;
const Variant::CompositeMap kNoMembers;
const Variant::HandleForm kNoHandle;
const std::vector<unsigned char> kNoBytes;

}  // namespace

// Checks a tag code from stored data against the eleven letters of the Type enum.
bool Variant::isKnownType(std::int32_t code) {
    switch (code) {
    case Array:
    case Bool:
    case Composite:
    case Double:
    case Float:
    case Handle:
    case Int:
    case None:
    case Blob:
    case String:
    case UInt:
        return true;
    default:
        return false;
    }
}

// The word is zeroed first, so a type narrower than eight bytes leaves no stale bytes; a float set
// over a double's bits keeps only its own four.
template <typename T>
void Variant::setScalar(Type type, const T& value) {
    static_assert(sizeof(T) <= sizeof(_value));
    _value = 0;
    std::memcpy(&_value, &value, sizeof(T));
    _type = type;
}

// Reads the low sizeof(T) bytes back as T; the as<T> readers check the tag before calling it.
template <typename T>
T Variant::scalar() const {
    T result;
    std::memcpy(&result, &_value, sizeof(T));
    return result;
}

// Each scalar constructor records its tag through setScalar, and that tag is what as<T> checks
// before reading.
template <>
Variant::Variant(const int& value) {
    setScalar(Int, value);
}

template <>
Variant::Variant(const unsigned int& value) {
    setScalar(UInt, value);
}

// Stored as one byte, 0 or 1, which as<bool> and operator<< both read back as unsigned char.
template <>
Variant::Variant(const bool& value) {
    setScalar(Bool, static_cast<unsigned char>(value ? 1 : 0));
}

template <>
Variant::Variant(const float& value) {
    setScalar(Float, value);
}

template <>
Variant::Variant(const double& value) {
    setScalar(Double, value);
}

// A string keeps its characters in the payload's blob, the same storage a Blob uses, so operator<<
// copies both alike.
template <>
Variant::Variant(const std::string& value) : _payload(std::make_shared<ReferenceHolder>()), _type(String) {
    _payload->blob.assign(value.begin(), value.end());
}

// Each reader returns the type's zero on any other tag, so an Int member never reads as a float.
template <>
int Variant::as<int>() const {
    return _type == Int ? scalar<int>() : 0;
}

template <>
unsigned int Variant::as<unsigned int>() const {
    return _type == UInt ? scalar<unsigned int>() : 0u;
}

template <>
bool Variant::as<bool>() const {
    return _type == Bool && scalar<unsigned char>() != 0;
}

template <>
float Variant::as<float>() const {
    return _type == Float ? scalar<float>() : 0.0f;
}

template <>
double Variant::as<double>() const {
    return _type == Double ? scalar<double>() : 0.0;
}

// A String without a payload reads as empty, like any other tag.
template <>
std::string Variant::as<std::string>() const {
    if (_type != String || !_payload) {
        return std::string();
    }
    return std::string(_payload->blob.begin(), _payload->blob.end());
}

// A missing payload becomes an empty one; a shared one is cloned and the clone unmarked, so writes
// never reach the other copies.
Variant::ReferenceHolder& Variant::holder() {
    if (!_payload) {
        _payload = std::make_shared<ReferenceHolder>();
    } else if (_payload->shared) {
        // One level: the members and elements still point at shared payloads, which copy
        // themselves in turn when they are changed.
        auto own = std::make_shared<ReferenceHolder>(*_payload);
        own->shared = false;
        _payload = std::move(own);
    }
    return *_payload;
}

// Built with operator<<, so the result keeps a template's shape and direct reader; then every
// payload reachable through members and handle elements is marked.
Variant Variant::makeSharedCopy(const Variant& shape) {
    Variant copy;
    copy << shape;
    copy.markShared();
    return copy;
}

bool Variant::isSharedCopy() const {
    return _payload && _payload->shared;
}

// Base templates are not marked: they belong to the template the copy was made from, and
// nothing changes them in place.
void Variant::markShared() {
    if (!_payload) {
        return;
    }
    _payload->shared = true;
    for (auto& member : _payload->composite) {
        member.second.markShared();
    }
    // handle.second holds both an array's elements and a handle's data composite, so this loop
    // covers both.
    for (Variant& element : _payload->handle.second) {
        element.markShared();
    }
}

// Arrays keep their elements in the handle form's vector; the index part stays 0 for them.
std::vector<Variant>& Variant::asArray() {
    return holder().handle.second;
}

const std::vector<Variant>& Variant::asArray() const {
    return _payload ? _payload->handle.second : kNoElements;
}

Variant::CompositeMap& Variant::asComposite() {
    return holder().composite;
}

const Variant::CompositeMap& Variant::asComposite() const {
    return _payload ? _payload->composite : kNoMembers;
}

Variant::HandleForm& Variant::asHandle() {
    return holder().handle;
}

const Variant::HandleForm& Variant::asHandle() const {
    return _payload ? _payload->handle : kNoHandle;
}

std::vector<unsigned char>& Variant::asBlob() {
    return holder().blob;
}

const std::vector<unsigned char>& Variant::asBlob() const {
    return _payload ? _payload->blob : kNoBytes;
}

const Variant* Variant::baseTemplate() const {
    return _payload ? _payload->baseTemplate.get() : nullptr;
}

// Wraps a copy of the value in a new shared pointer, unlike the typed overload, which shares the
// one template of the pass.
void Variant::setBaseTemplate(const Variant& baseTemplate) {
    installBaseTemplate(std::make_shared<Variant>(baseTemplate));
}

void Variant::installBaseTemplate(std::shared_ptr<Variant> baseTemplate) {
    holder().baseTemplate = std::move(baseTemplate);
}

// The header only forward-declares SerializerCache, so its templates reach the cache through
// static forwards defined here, such as this one, requestIndexFromCache and isTransient.
std::shared_ptr<Variant>& Variant::templateSlot(SerializerCache& cache, std::type_index type) {
    return cache.templateSlot(type);
}

void Variant::setDirectReader(DirectReader reader) {
    holder().directReader = reader;
}

Variant::DirectReader Variant::directReader() const {
    return _payload ? _payload->directReader : nullptr;
}

// Goes through holder(), so setting a decoded payload on a shared copy first gives this value a
// payload of its own.
void Variant::setDecodedPayload(std::shared_ptr<void> payload, const std::type_info& type) {
    ReferenceHolder& own = holder();
    own.decoded = std::move(payload);
    own.decodedType = &type;
}

// Every factory starts from a new payload, so the result shares nothing with an earlier value.
Variant Variant::makeFresh(Type type) {
    Variant result;
    result._payload = std::make_shared<ReferenceHolder>();
    result._type = type;
    return result;
}

Variant Variant::makeArray(std::vector<Variant> elements) {
    Variant result = makeFresh(Array);
    result._payload->handle.second = std::move(elements);
    return result;
}

Variant Variant::makeComposite(CompositeMap members) {
    Variant result = makeFresh(Composite);
    result._payload->composite = std::move(members);
    return result;
}

Variant Variant::makeHandle(unsigned int index, std::vector<Variant> elements) {
    Variant result = makeFresh(Handle);
    result._payload->handle = HandleForm(index, std::move(elements));
    return result;
}

Variant Variant::makeBlob(std::vector<unsigned char> bytes) {
    Variant result = makeFresh(Blob);
    result._payload->blob = std::move(bytes);
    return result;
}

// Built in a fresh composite and assigned at the end, so the record's data never lands in a
// payload this value shared before, and a throw leaves this value unchanged.
void Variant::copyFrom(const Serializable& object, SerializerCache& cache) {
    Variant fresh = makeComposite();
    object.toCompositeData(fresh._payload->composite, cache);
    *this = std::move(fresh);
}

void Variant::copyTo(Serializable& object, SerializerCache& cache) {
    // Any other tag leaves the record untouched, with the values it already had.
    if (_type != Composite) {
        return;
    }
    SerializerCache* own = ownCache();
    if (isSharedCopy()) {
        // Records may take members out of the map they read; a shared copy stays shared, and
        // the record reads a map that lives only for the call.
        CompositeMap members = _payload->composite;
        object.fromCompositeData(members, own ? *own : cache);
        return;
    }
    // The record reads this value's own map through holder(), so members it takes out are gone
    // from the value afterwards.
    object.fromCompositeData(holder().composite, own ? *own : cache);
}

void Variant::dereference(std::shared_ptr<Serializable>& object, SerializerCache& cache) const {
    // A non-handle leaves `object` as the caller made it, which in Convert<shared_ptr> is a
    // default record.
    if (_type != Handle) {
        return;
    }
    cache.getObjectInstance(asHandle().first, object);
}

unsigned int Variant::requestIndexFromCache(unsigned long address, SerializerCache& cache) {
    return cache.requestCacheIndex(address);
}

// True in a transient pass, so template building never converts the objects behind handles.
bool Variant::isCached(const HandleForm& handle, const SerializerCache& cache) const {
    return cache.isTransient() || cache.contains(handle.first);
}

void Variant::updateCache(const HandleForm& handle, SerializerCache& cache) const {
    cache.insert(handle.first, *this);
}

bool Variant::isTransient(const SerializerCache& cache) {
    return cache.isTransient();
}

void Variant::setCache(const SerializerCache& cache) {
    if (_payload) {
        // Stores a copy of the cache, so the value later resolves against this copy, not the
        // pass's live cache.
        holder().cache = std::make_shared<SerializerCache>(cache);
    }
}

bool Variant::hasOwnCache() const {
    return _payload && _payload->cache;
}

SerializerCache* Variant::ownCache() const {
    return _payload ? _payload->cache.get() : nullptr;
}

// The object's address is its identity within the pass. A null pointer maps to index 0, which
// always counts as stored, so it gets an empty composite and copyFrom is never called on null.
void Variant::assignHandle(const std::shared_ptr<const Serializable>& object, SerializerCache& cache) {
    const auto address = reinterpret_cast<unsigned long>(object.get());
    const unsigned int index = requestIndexFromCache(address, cache);
    if (object && !cache.isTransient()) {
        cache.pin(index, object);
    }
    const HandleForm form(index, {});
    Variant element;
    // The first handle of an object carries its full composite and stores it under the index;
    // later ones carry an empty composite. Writing one object twice gives index 1 with its data,
    // then index 1 with an empty composite.
    if (isCached(form, cache)) {
        element = makeComposite();
    } else {
        element.copyFrom(*object, cache);
        element.updateCache(form, cache);
    }
    *this = makeHandle(index, {element});
}

// Copies of templates stay templates: an array with a base template and a handle give only
// their shape (the base template, shared), so a reader can make elements from them.
Variant& Variant::operator<<(const Variant& source) {
    // Built in a local and assigned at the end, so copying a value into itself still reads the
    // source intact.
    Variant result;
    switch (source._type) {
    case Bool:
        result.setScalar(Bool, source.scalar<unsigned char>());
        break;
    case Float:
    case Int:
    case UInt:
        // Float, Int and UInt are copied as 32 raw bits; Double copies the full eight bytes.
        result.setScalar(source._type, source.scalar<std::uint32_t>());
        break;
    case Double:
        result.setScalar(Double, source.scalar<std::uint64_t>());
        break;
    case Blob:
    case String:
        result = makeFresh(source._type);
        result._payload->blob = source.asBlob();
        break;
    case Composite:
        result = makeFresh(Composite);
        for (const auto& member : source.asComposite()) {
            result._payload->composite[member.first] << member.second;
        }
        // A copy keeps the direct reader, but not the decoded payload, own cache or shared flag.
        result._payload->directReader = source.directReader();
        break;
    case Array:
        result = makeFresh(Array);
        result._payload->directReader = source.directReader();
        // An array with a base template becomes an empty array sharing that template, so its
        // elements are dropped; without one, each element is deep-copied in turn.
        if (source._payload && source._payload->baseTemplate) {
            result._payload->baseTemplate = source._payload->baseTemplate;
        } else {
            for (const Variant& element : source.asArray()) {
                result._payload->handle.second.emplace_back();
                result._payload->handle.second.back() << element;
            }
        }
        break;
    // A handle keeps neither its index nor its data composite, only the base template.
    case Handle:
        result = makeFresh(Handle);
        if (source._payload) {
            result._payload->baseTemplate = source._payload->baseTemplate;
        }
        break;
    default:
        break;
    }
    // Needed because makeFresh and setScalar set the tag only in the cases they handle; a None or
    // unknown tag is just copied onto an empty value.
    result._type = source._type;
    *this = std::move(result);
    return *this;
}

void Variant::Convert<std::vector<unsigned char>>::VfromT(const std::vector<unsigned char>& bytes, Variant& target,
                                                         SerializerCache& cache) {
    // A transient pass stores an empty blob, so templates carry no bytes.
    target = makeBlob(isTransient(cache) ? std::vector<unsigned char>() : bytes);
}

void Variant::Convert<std::vector<unsigned char>>::TfromV(Variant& source, std::vector<unsigned char>& bytes,
                                                         SerializerCache&) {
    // Read through the const accessor, so a value without a payload gives empty bytes and gets no
    // payload made on it.
    const std::vector<unsigned char>& stored = static_cast<const Variant&>(source).asBlob();
    bytes.assign(stored.begin(), stored.end());
}

void Variant::Convert<std::vector<Variant>>::VfromT(const std::vector<Variant>& elements, Variant& target,
                                                   SerializerCache&) {
    target = makeArray(elements);
}

void Variant::Convert<Variant::CompositeMap>::VfromT(const CompositeMap& members, Variant& target, SerializerCache&) {
    target = makeComposite(members);
}

void Variant::Convert<Variant::HandleForm>::VfromT(const HandleForm& handle, Variant& target, SerializerCache&) {
    // The index and the data vector go into a new payload; the data elements still share their
    // payloads with the given handle.
    target = makeHandle(handle.first, handle.second);
}
