/*
 * Keeps per-thread hold levels in two maps under one mutex and one condition variable, with
 * _readerCount as the total of all read levels and _writer as the writing thread. Each add waits
 * until its predicate holds and then raises its counts; each remove lowers them and wakes every
 * waiter to recheck, but only while _waitingCount shows that someone is blocked.
 */
#include "engine/foundation/ReadWriteInternal.h"

namespace keldra {

int ReadWriteInternal::levels(const Table& table, std::thread::id caller) const {
    const auto found = table.find(caller);
    return found == table.end() ? 0 : found->second;
}

// Entries that reach zero are dropped, so threads that come and go leave nothing behind; their
// nodes are kept for the next entries, so that taking and releasing the lock allocates nothing
// once as many threads have held it at once as hold it now.
void ReadWriteInternal::adjust(Table& table, std::thread::id caller, int change) const {
    auto entry = table.find(caller);
    if (entry == table.end()) {
        if (_spareNodes.empty()) {
            entry = table.emplace(caller, 0).first;
        } else {
            Table::node_type node = std::move(_spareNodes.back());
            _spareNodes.pop_back();
            node.key() = caller;
            node.mapped() = 0;
            entry = table.insert(std::move(node)).position;
        }
    }
    entry->second += change;
    if (entry->second == 0) {
        // Both tables share one type, so a node from either goes to the same spare list.
        _spareNodes.push_back(table.extract(entry));
    }
}

bool ReadWriteInternal::writableFor(std::thread::id caller) const {
    // Example: with _readerCount 2, a caller holding both levels may upgrade, but it waits while
    // another thread holds one.
    return (_writer == std::thread::id() || _writer == caller) && _readerCount == levels(_readersByThread, caller);
}

bool ReadWriteInternal::mayWrite(std::thread::id caller) const {
    return writableFor(caller) && (_writer == caller || _waitingReaders == 0);
}

void ReadWriteInternal::addReader() const {
    const std::thread::id caller = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(_mutex);
    // Only another thread's write blocks a reader here; a waiting writer does not.
    if (_writer != std::thread::id() && _writer != caller) {
        ++_waitingCount;
        ++_waitingReaders;
        _condition.wait(lock, [&] { return _writer == std::thread::id() || _writer == caller; });
        --_waitingReaders;
        --_waitingCount;
    }
    adjust(_readersByThread, caller, 1);
    ++_readerCount;
}

void ReadWriteInternal::removeReader() const {
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(_mutex);
    adjust(_readersByThread, caller, -1);
    --_readerCount;
    // A writer may be waiting for _readerCount to fall to its own levels.
    if (_waitingCount > 0) {
        _condition.notify_all();
    }
}

void ReadWriteInternal::addWriter() {
    const std::thread::id caller = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(_mutex);
    if (!mayWrite(caller)) {
        ++_waitingCount;
        int setAside = 0;
        const int ownReads = levels(_readersByThread, caller);
        if (ownReads > 0) {
            if (_upgrader == std::thread::id()) {
                _upgrader = caller;
            } else {
                // Another reader already waits to upgrade and waits for these levels too.
                setAside = ownReads;
                // Erasing hides these levels from the first upgrader's writableFor, and the notify
                // wakes it to recheck.
                _readersByThread.erase(caller);
                _readerCount -= setAside;
                _condition.notify_all();
            }
        }
        _condition.wait(lock, [&] { return mayWrite(caller); });
        if (_upgrader == caller) {
            _upgrader = std::thread::id();
        }
        if (setAside > 0) {
            // Restored after the wait, so later removeReader calls still balance.
            adjust(_readersByThread, caller, setAside);
            _readerCount += setAside;
        }
        --_waitingCount;
    }
    adjust(_writersByThread, caller, 1);
    _writer = caller;
}

void ReadWriteInternal::removeWriter() {
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(_mutex);
    adjust(_writersByThread, caller, -1);
    // Only the last nested write level clears _writer.
    if (levels(_writersByThread, caller) == 0) {
        _writer = std::thread::id();
        if (_waitingCount > 0) {
            _condition.notify_all();
        }
    }
}

int ReadWriteInternal::waitingThreads() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waitingCount;
}

}  // namespace keldra
