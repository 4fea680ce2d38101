#pragma once

#include "engine/serialization/SerializerCache.h"

class Serializable;
class Variant;

// Abstract output stream of records. All records written to one stream share its cache, so
// an object already written by an earlier record is written again only as a reference.
class SerializerStream {
public:
    SerializerStream() = default;
    virtual ~SerializerStream();
    SerializerStream(const SerializerStream&) = delete;
    SerializerStream& operator=(const SerializerStream&) = delete;

    virtual void writeObject(Variant& tree) = 0;

    SerializerStream& operator<<(const Serializable& record);
    SerializerStream& operator<<(Variant& tree);

    // False once something could not be written (a destination that failed, or a tree the
    // format cannot represent).
    virtual bool good() const { return !_failed; }

    SerializerCache& getCache() { return _cache; }

protected:
    // Writes the record as one value; by default its composite through writeObject.
    virtual void writeRecord(const Serializable& record);
    void markFailed() { _failed = true; }

    SerializerCache _cache;

private:
    bool _failed = false;
};
