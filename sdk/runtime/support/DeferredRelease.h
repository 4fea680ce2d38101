#pragma once

#include <functional>

namespace ovrix::universal_sdk {

// Lets an app release an SDK object (a tracker, the SDK object itself) from inside a callback
// that the object, or code working for it, is running. Such a release does not free the object
// under the call that is still using it: it waits until the calling thread leaves the outermost
// release scope it is in, where no frame of that work is on the thread's stack any more.
//
// Code that calls into the app opens a Scope for the whole of its work, from the point where
// the work enters the SDK on that thread: the update tick, a resource's or a cloud service's
// notice, a tracker operation that reports to its observer. Scopes nest per thread. Releases
// asked for inside them run when the outermost one closes, in the order they were asked for,
// together with those the releases ask for themselves. Outside every scope a release runs at
// once.
//
// A thread the SDK owns (a worker it joins when it goes) opens its scopes as worker scopes. A
// release that must not run on such a thread (the SDK object's, whose destruction joins its
// workers) is handed to a thread of its own there, which runs it once the worker has left its
// outermost scope.
//
// Threads: every thread has its own scopes and its own waiting releases; nothing is shared.
class DeferredRelease {
public:
    class Scope {
    public:
        enum class Thread { Any, Worker };

        explicit Scope(Thread thread = Thread::Any);
        // The outermost scope runs the releases asked for inside it.
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Runs `release` now when the calling thread is outside every scope, else when it leaves
    // its outermost one.
    static void run(std::function<void()> release);
    // The same for a release that must not run on a thread the SDK owns: asked for inside a
    // worker scope, it runs on a thread of its own once the worker has left its outermost scope.
    static void runOffWorkerThreads(std::function<void()> release);
    // Whether the calling thread is inside a scope.
    static bool isDeferring();
};

}  // namespace ovrix::universal_sdk
