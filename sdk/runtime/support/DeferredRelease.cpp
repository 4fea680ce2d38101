#include "sdk/runtime/support/DeferredRelease.h"

#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

namespace {

struct WaitingRelease {
    std::function<void()> release;
    bool offWorkerThreads;
};

// The calling thread's scopes and the releases waiting for the outermost one.
struct ThreadReleases {
    int depth = 0;
    // Some open scope of the thread is a worker scope.
    bool worker = false;
    std::vector<WaitingRelease> waiting;
};

ThreadReleases& threadReleases() {
    thread_local ThreadReleases releases;
    return releases;
}

void ask(std::function<void()> release, bool offWorkerThreads) {
    ThreadReleases& releases = threadReleases();
    if (releases.depth == 0) {
        release();
        return;
    }
    releases.waiting.push_back({std::move(release), offWorkerThreads});
}

}  // namespace

DeferredRelease::Scope::Scope(Thread thread) {
    ThreadReleases& releases = threadReleases();
    ++releases.depth;
    if (thread == Thread::Worker) {
        releases.worker = true;
    }
}

DeferredRelease::Scope::~Scope() {
    ThreadReleases& releases = threadReleases();
    if (releases.depth > 1) {
        --releases.depth;
        return;
    }
    // The depth stays 1 while the releases run: what they release in turn waits here too.
    while (!releases.waiting.empty()) {
        std::vector<WaitingRelease> batch;
        batch.swap(releases.waiting);
        for (WaitingRelease& waiting : batch) {
            if (waiting.offWorkerThreads && releases.worker) {
                // This worker may be joined by the release: it runs elsewhere, on its own.
                std::thread(std::move(waiting.release)).detach();
            } else {
                waiting.release();
            }
        }
    }
    releases.worker = false;
    releases.depth = 0;
}

void DeferredRelease::run(std::function<void()> release) {
    ask(std::move(release), false);
}

void DeferredRelease::runOffWorkerThreads(std::function<void()> release) {
    ask(std::move(release), true);
}

bool DeferredRelease::isDeferring() {
    return threadReleases().depth > 0;
}

}  // namespace ovrix::universal_sdk
