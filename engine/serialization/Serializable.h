#pragma once

#include <map>
#include <string>

class MemberEncoder;
class Variant;
class SerializerCache;

// Base of every persistent engine record. A record turns itself into a string-keyed
// composite of Variant values and fills itself back from one; the streams do the rest.
//
// Include "engine/serialization/Variant.h" where the two operations are implemented.
class Serializable {
public:
    virtual ~Serializable();

    // Templates for reading. Both default to toCompositeData under a transient cache: the
    // record's scalar members with their current values plus the shape of its arrays and
    // handles, without bulk contents. A record overrides them to offer a smaller template.
    virtual void toEmptyTemplate(std::map<std::string, Variant>& composite) const;
    virtual void toPreloadTemplate(std::map<std::string, Variant>& composite) const;

    // Writes every member under its key, replacing a member of that key already there.
    virtual void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const = 0;
    // Reads the members back. Absent members keep their values; a member of an unexpected
    // kind reads as that kind's zero value. May throw a standard exception on data it cannot
    // accept (the streams turn that into a failed read).
    virtual void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) = 0;

    // How streams write the record: its members into `out`, in key order, with the bytes and
    // the effects on the pass's cache of writing the composite toCompositeData makes (which is
    // what this default does). A record overrides it to write its members straight, without
    // the composite.
    virtual void writeMembers(MemberEncoder& out) const;
};
