#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

// A max-heap of tasks under T's operator<, guarded by `mutex`, with a blocking take.
//
// T must be default-constructible (take on a stopped, empty queue returns T()) and
// equality-comparable (for the hand-over list below).
template <typename T>
class BlockingPriorityQueue {
public:
    // The heap itself: children of position i at 2i+1 and 2i+2. Equal elements keep no
    // insertion order. Not thread-safe; callers hold the queue's `mutex`.
    template <typename U>
    class internal_priority_queue {
    public:
        bool empty() const { return _heap.empty(); }
        std::size_t size() const { return _heap.size(); }
        const U& top() const { return _heap.front(); }
        // Heap order, for callers that look at the queued tasks.
        typename std::vector<U>::const_iterator begin() const { return _heap.begin(); }
        typename std::vector<U>::const_iterator end() const { return _heap.end(); }

        void push(U element) {
            _heap.push_back(std::move(element));
            std::size_t child = _heap.size() - 1;
            while (child > 0) {
                const std::size_t parent = (child - 1) / 2;
                if (!(_heap[parent] < _heap[child])) {
                    break;
                }
                std::swap(_heap[parent], _heap[child]);
                child = parent;
            }
        }

        void pop() {
            if (_heap.size() > 1) {
                std::swap(_heap.front(), _heap.back());
                siftDown(0, _heap.size() - 1);
            }
            _heap.pop_back();
        }

        // Removes every element matching `predicate`, then restores the heap over the rest.
        template <typename Predicate>
        void filter(Predicate&& predicate) {
            _heap.erase(std::remove_if(_heap.begin(), _heap.end(), predicate), _heap.end());
            restoreHeap();
        }
        // The same, moving the removed elements to the end of `removed`, so that the caller can
        // destroy them after it has let go of the queue's mutex.
        template <typename Predicate>
        void filter(Predicate&& predicate, std::vector<U>& removed) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < _heap.size(); ++i) {
                if (predicate(_heap[i])) {
                    removed.push_back(std::move(_heap[i]));
                } else {
                    if (kept != i) {
                        _heap[kept] = std::move(_heap[i]);
                    }
                    ++kept;
                }
            }
            _heap.erase(_heap.begin() + static_cast<std::ptrdiff_t>(kept), _heap.end());
            restoreHeap();
        }

        void clear() { _heap.clear(); }

    private:
        void restoreHeap() {
            for (std::size_t parent = _heap.size() / 2; parent-- > 0;) {
                siftDown(parent, _heap.size());
            }
        }

        // Moves the element at `position` down within the first `count` elements. The larger
        // child is chosen, the left one on a tie, and an equal child still moves up.
        void siftDown(std::size_t position, std::size_t count) {
            for (;;) {
                const std::size_t left = 2 * position + 1;
                if (left >= count) {
                    return;
                }
                std::size_t child = left;
                if (left + 1 < count && _heap[left] < _heap[left + 1]) {
                    child = left + 1;
                }
                if (_heap[child] < _heap[position]) {
                    return;
                }
                std::swap(_heap[child], _heap[position]);
                position = child;
            }
        }

        std::vector<U> _heap;
    };

    BlockingPriorityQueue() = default;
    BlockingPriorityQueue(const BlockingPriorityQueue&) = delete;
    BlockingPriorityQueue& operator=(const BlockingPriorityQueue&) = delete;

    // Queues `task` and wakes the takers; re-opens a stopped queue.
    void put(T task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = false;
            queue.push(std::move(task));
        }
        notEmpty.notify_all();
    }

    // Waits for a task and removes the top one. A stopped queue does not wait: when it is empty
    // the result is T() (an empty task). The task is listed in `inHand` until the taker calls
    // handedOver, so that it is never invisible between the queue and the taker's records.
    T take() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [this] { return stopped || !queue.empty(); });
        if (queue.empty()) {
            return T();
        }
        T task = queue.top();
        queue.pop();
        inHand.push_back(task);
        return task;
    }

    // The taker has recorded `task` elsewhere (or dropped it).
    void handedOver(const T& task) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find(inHand.begin(), inHand.end(), task);
        if (found != inHand.end()) {
            inHand.erase(found);
        }
    }

    internal_priority_queue<T> queue;
    // Guards `queue`, `inHand` and `stopped`.
    std::mutex mutex;
    std::condition_variable notEmpty;
    // While true, take does not wait on an empty queue.
    bool stopped = false;
    // Taken by take but not yet handed over by the taker.
    std::vector<T> inHand;
};

}  // namespace keldra
