#pragma once

#include "engine/foundation/ReadWriteInternal.h"

namespace keldra {

// Gives a class T (which derives from ReadWriteAccess<T>) its re-entrant reader/writer lock,
// taken through the scoped guards Reader and Writer.
template <typename T>
class ReadWriteAccess : public ReadWriteInternal {
public:
    // Read access for the guard's lifetime.
    class Reader {
    public:
        explicit Reader(const ReadWriteAccess& object) : _lock(&object) { _lock->addReader(); }
        virtual ~Reader() { _lock->removeReader(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const T& get() const { return static_cast<const T&>(static_cast<const ReadWriteAccess&>(*_lock)); }

    private:
        const ReadWriteInternal* _lock;
    };

    // Write access for the guard's lifetime.
    class Writer {
    public:
        explicit Writer(ReadWriteAccess& object) : _lock(&object) { _lock->addWriter(); }
        virtual ~Writer() { _lock->removeWriter(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        T& get() const { return static_cast<T&>(static_cast<ReadWriteAccess&>(*_lock)); }

    private:
        ReadWriteInternal* _lock;
    };

protected:
    ReadWriteAccess() = default;
};

}  // namespace keldra
