/*
 * Implements the test records' conversion to and from a string-keyed composite map. Each member
 * goes through `Variant::Convert` with the caller's SerializerCache. `write` always creates its
 * key. `read` changes a field only when its key exists, so absent members keep their current
 * values. `Rich` supplies a populated sample, and its equality compares shared leaves by content
 * and also checks that both records alias alike. `Pair`'s write order matters, because only the
 * first conversion of a handle carries the object's data.
 */
#include "tests/engine/serialization/SerializationRecords.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

namespace keldra::test {

namespace {

template <typename T>
void read(std::map<std::string, Variant>& composite, const char* key, T& field, SerializerCache& cache) {
    // A missing key leaves the field untouched rather than resetting it. Reading a record from a
    // template therefore keeps its values.
    const auto found = composite.find(key);
    if (found != composite.end()) {
        Variant::Convert<T>::TfromV(found->second, field, cache);
    }
}

template <typename T>
void write(std::map<std::string, Variant>& composite, const char* key, const T& field, SerializerCache& cache) {
    // `operator[]` inserts the key when absent, so every written member appears in the composite,
    // even with a default value.
    Variant::Convert<T>::VfromT(field, composite[key], cache);
}

bool sameLeaf(const std::shared_ptr<Leaf>& a, const std::shared_ptr<Leaf>& b) {
    // Two nulls are equal and one null is not. Otherwise leaves match on value and label, not on
    // identity.
    if (!a || !b) {
        return !a && !b;
    }
    return a->value == b->value && a->label == b->label;
}

}  // namespace

void Leaf::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    write(composite, "value", value, cache);
    write(composite, "label", label, cache);
}

void Leaf::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    read(composite, "value", value, cache);
    read(composite, "label", label, cache);
}

void Pair::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    // With `dataUnderB`, "b" is converted first, so when a and b share one leaf, its data lands
    // under "b" and "a" gets a reference only. The map sorts keys, so conversion order, not key
    // order, decides which gets the data.
    if (dataUnderB) {
        write(composite, "b", b, cache);
        write(composite, "a", a, cache);
    } else {
        write(composite, "a", a, cache);
        write(composite, "b", b, cache);
    }
}

void Pair::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // Reading always takes "a" before "b", whatever `dataUnderB` was when written.
    read(composite, "a", a, cache);
    read(composite, "b", b, cache);
}

Rich Rich::sample() {
    Rich rich;
    rich.flag = true;
    rich.count = -123456;
    rich.mask = 0xdeadbeefu;
    rich.ratio = 0.25f;
    rich.precise = 3.141592653589793;
    rich.name = "collection";
    rich.bytes = {0, 1, 2, 250, 255};
    rich.values = {1.5, -2.0, 1e-9};
    rich.rows = {{1.0}, {}, {2.0, 3.0}};
    rich.inner.value = 42;
    rich.inner.label = "inner";
    rich.shared = std::make_shared<Leaf>();
    rich.shared->value = 7;
    rich.shared->label = "shared";
    // `sharedAgain` aliases `shared`, so one Leaf is reached through two handles in the sample.
    rich.sharedAgain = rich.shared;
    return rich;
}

bool Rich::operator==(const Rich& other) const {
    // The last term requires the two records to agree on whether `shared` and `sharedAgain` point
    // to the same object.
    return flag == other.flag && count == other.count && mask == other.mask && ratio == other.ratio &&
           precise == other.precise && name == other.name && bytes == other.bytes && values == other.values &&
           rows == other.rows && inner.value == other.inner.value && inner.label == other.inner.label &&
           sameLeaf(shared, other.shared) && sameLeaf(sharedAgain, other.sharedAgain) &&
           (shared == sharedAgain) == (other.shared == other.sharedAgain);
}

void Rich::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    write(composite, "flag", flag, cache);
    write(composite, "count", count, cache);
    write(composite, "mask", mask, cache);
    write(composite, "ratio", ratio, cache);
    write(composite, "precise", precise, cache);
    write(composite, "name", name, cache);
    write(composite, "bytes", bytes, cache);
    write(composite, "values", values, cache);
    write(composite, "rows", rows, cache);
    write(composite, "inner", inner, cache);
    write(composite, "shared", shared, cache);
    write(composite, "sharedAgain", sharedAgain, cache);
}

void Rich::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // Reads use the same keys as the writes, each skipped if absent.
    read(composite, "flag", flag, cache);
    read(composite, "count", count, cache);
    read(composite, "mask", mask, cache);
    read(composite, "ratio", ratio, cache);
    read(composite, "precise", precise, cache);
    read(composite, "name", name, cache);
    read(composite, "bytes", bytes, cache);
    read(composite, "values", values, cache);
    read(composite, "rows", rows, cache);
    read(composite, "inner", inner, cache);
    read(composite, "shared", shared, cache);
    read(composite, "sharedAgain", sharedAgain, cache);
}

void Collection::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    write(composite, "maps", maps, cache);
}

void Collection::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    read(composite, "maps", maps, cache);
}

std::vector<unsigned char> bytesOf(const std::string& text) {
    // Copies each char of the text into one byte, for comparing against blobs.
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace keldra::test
