#pragma once

#include "engine/serialization/SerializerCache.h"

#include <cstdint>

class Serializable;
class Variant;

// Abstract input stream of records. Reading is template-driven: the record supplies a
// template tree, the stream overwrites the values it holds, members it lacks keep their
// template values, and the record reads the result back.
//
// Stored data comes from outside: a stream that meets data it cannot accept stops and turns
// not good(), and the record is then not given the data. A record whose fromCompositeData
// refuses the data part way (by throwing) also turns the stream not good().
class DeserializerStream {
public:
    enum TemplateMode : std::int32_t {
        EmptyTemplate = 0,
        NoTemplate = 1,
        CurrentValues = 2,
        PreloadTemplate = 3,
    };

    DeserializerStream() = default;
    virtual ~DeserializerStream();
    DeserializerStream(const DeserializerStream&) = delete;
    DeserializerStream& operator=(const DeserializerStream&) = delete;

    virtual bool good() const = 0;
    virtual void readObject(Variant& tree) = 0;

    DeserializerStream& operator>>(Serializable& record);
    DeserializerStream& operator>>(Variant& tree);

    // Registers, for each handle index, the first data composite met in stream order.
    void initializeCache(const Variant& tree);

    SerializerCache& getCache() { return _cache; }

    // The template mode of the next record read; CurrentValues unless set.
    std::int32_t getTemplateMode() const { return _templateMode; }
    void setTemplateMode(std::int32_t mode) { _templateMode = mode; }

protected:
    void markFailed() { _failed = true; }
    bool hasFailed() const { return _failed; }

    SerializerCache _cache;
    std::int32_t _templateMode = CurrentValues;

private:
    bool _failed = false;
};
