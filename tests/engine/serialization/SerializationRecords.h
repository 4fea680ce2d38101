#pragma once

#include "engine/serialization/Serializable.h"

#include <memory>
#include <string>
#include <vector>

// Small records for the serialization tests.
namespace keldra::test {

// A shared object: referenced through handles.
struct Leaf : Serializable {
    int value = 0;
    std::string label;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

// Two handles under "a" and "b"; `dataUnderB` converts "b" first, so the object's data is
// written under "b" while "a", first in stream order, holds only a reference.
struct Pair : Serializable {
    std::shared_ptr<Leaf> a;
    std::shared_ptr<Leaf> b;
    bool dataUnderB = false;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

// A record with one member of every kind.
struct Rich : Serializable {
    bool flag = false;
    int count = 0;
    unsigned int mask = 0;
    float ratio = 0.0f;
    double precise = 0.0;
    std::string name;
    std::vector<unsigned char> bytes;
    std::vector<double> values;
    std::vector<std::vector<double>> rows;
    Leaf inner;
    std::shared_ptr<Leaf> shared;
    std::shared_ptr<Leaf> sharedAgain;

    // A record with distinct, non-default values everywhere.
    static Rich sample();
    bool operator==(const Rich& other) const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

// A record whose only member is a list of records: stored in a zip as "maps/0", "maps/1", ...
struct Collection : Serializable {
    std::vector<Leaf> maps;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

std::vector<unsigned char> bytesOf(const std::string& text);

}  // namespace keldra::test
