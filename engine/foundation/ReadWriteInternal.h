#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace keldra {

// A re-entrant reader/writer lock: many readers at once, one writer at a time. A thread may
// re-enter in either mode, the writer may read, and a thread whose read levels are the only
// ones held may become the writer without giving them up. Readers are preferred: a reader is
// admitted whenever no other thread writes, also while a writer waits, and readers that waited
// for a write are let in before the next write begins, so that a thread writing in many short
// turns cannot keep them out for the length of all its turns.
//
// Two readers that both ask to become the writer would each wait for the other to leave.
// The lock breaks that cycle: the first of them to ask keeps its read levels and waits for the
// other readers; every later one asks as a plain writer, its read levels set aside while it
// waits and given back once it is the writer. Such a later upgrader must therefore not rely on
// what it read before asking: the first upgrader may have changed it in between.
//
// Every add is paired with one remove on the same thread (the Reader and Writer guards of
// ReadWriteAccess do that). The lock must be unheld when it is destroyed.
class ReadWriteInternal {
public:
    ReadWriteInternal() = default;
    ReadWriteInternal(const ReadWriteInternal&) = delete;
    ReadWriteInternal& operator=(const ReadWriteInternal&) = delete;

    void addReader() const;
    void removeReader() const;
    void addWriter();
    void removeWriter();

    // Threads blocked in addReader or addWriter right now.
    int waitingThreads() const;

private:
    // Hold levels per thread.
    using Table = std::map<std::thread::id, int>;

    bool writableFor(std::thread::id caller) const;
    // writableFor, and a write that begins afresh waits for the readers a write kept out.
    bool mayWrite(std::thread::id caller) const;
    int levels(const Table& table, std::thread::id caller) const;
    void adjust(Table& table, std::thread::id caller, int change) const;

    mutable int _readerCount = 0;
    mutable int _waitingCount = 0;
    // Threads blocked in addReader right now.
    mutable int _waitingReaders = 0;
    mutable std::mutex _mutex;
    mutable std::condition_variable _condition;
    mutable Table _readersByThread;
    Table _writersByThread;
    // Nodes of dropped entries of either table, for reuse.
    mutable std::vector<Table::node_type> _spareNodes;
    std::thread::id _writer;
    // The reader that asked first to become the writer and waits for it; no thread when none.
    std::thread::id _upgrader;
};

}  // namespace keldra
