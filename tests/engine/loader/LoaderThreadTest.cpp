/*
 * Tests how PaviskIrResourceLoader runs loads on a thread of its own, reports through callbacks on
 * that thread, and behaves under cancel and teardown. HeldReading installs an edge-model maker
 * that can pause a load in the middle of reading its archive. Tests use that pause to cancel, drop
 * callback owners or destroy the loader at a known point. A cancelled file load lets its thread go
 * without waiting. A memory load's loader waits, since that thread still reads the caller's bytes.
 * Each test body runs through runOnOwnThread.
 */
#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/MapWriter.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;
using ovrix::test::TempDir;
using test::collectionOf;
using test::saved;

// Edge models that, once armed, hold the first thread that reads one until released: a load
// caught in the middle of reading its archive.
struct HeldReading {
    // Publishes this instance for the static maker, so only one HeldReading may exist at a time.
    HeldReading() {
        current = this;
        EdgeModel::setMaker(&make);
    }
    // Removes the maker before clearing current, so reads that start afterwards no longer reach
    // make, which dereferences current.
    ~HeldReading() {
        EdgeModel::setMaker(nullptr);
        current = nullptr;
    }
    static std::shared_ptr<EdgeModel> make() {
        // exchange(false) lets exactly one read be held per arming; every later read, from any
        // thread, passes straight through.
        if (current->armed.exchange(false)) {
            // Tells the test the load is inside its archive, then blocks this loader thread until
            // the test opens release.
            current->reached.open();
            current->release.wait();
        }
        return std::make_shared<test::StoredEdgeModel>();
    }

    // A static pointer lets make, a plain function pointer, find the live instance.
    static inline HeldReading* current = nullptr;
    std::atomic<bool> armed{false};
    Gate reached, release;
};

// The saved bytes of a collection whose map holds an edge model.
std::string objectArchive(const TempDir& dir, const std::string& name) {
    // saved also writes the collection to dir/name.oxo, so the file tests can load it by path as
    // well as use the bytes.
    const auto collection = collectionOf({name});
    auto edges = std::make_shared<test::StoredEdgeModel>();
    edges->edgePoints = 3;
    MapWriter(collection->getMapForIndex(0)).get().setEdgeModel(edges);
    return saved(collection, dir.file(name + ".oxo"));
}

// Counts the calls of callbacks that may outlive the test's frame on a thread let go.
struct Calls {
    // Atomic because the callbacks run on the loader's thread, possibly after the test body has
    // returned.
    std::atomic<int> loaded{0};
    std::atomic<int> errors{0};
};

TEST(ResourceLoaderThread, ALoaderWithoutALoadIsNotLoadingAndCancelDoesNothing) {
    PaviskIrResourceLoader loader;
    EXPECT_FALSE(loader.isLoading());
    loader.cancel();
    EXPECT_FALSE(loader.isLoading());
}

TEST(ResourceLoaderThread, ALoadIsNoLongerLoadingWhenItReportsOnItsOwnThread) {
    // Each load is caught at its report: whether it still counts as loading there, and where.
    struct Seen {
        int calls = 0;
        bool loading = true;
        std::thread::id thread;
        Gate reported;
    };
    // isLoading is read inside the callback, so the check shows the loader already reports not
    // loading when it calls back.
    const auto record = [](const PaviskIrResourceLoader& loader, Seen& seen) {
        ++seen.calls;
        seen.loading = loader.isLoading();
        seen.thread = std::this_thread::get_id();
        seen.reported.open();
    };
    const auto expectReported = [](const PaviskIrResourceLoader& loader, Seen& seen) {
        seen.reported.wait();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(seen.loading);
        // A different thread id shows the callback ran on the loader's thread, not the caller's.
        EXPECT_NE(seen.thread, std::this_thread::get_id());
        EXPECT_FALSE(loader.isLoading());
    };
    TempDir dir;
    std::vector<std::string> archives = {saved(collectionOf({"hall"}), dir.file("a.oxo")),
                                         saved(collectionOf({"stairs"}), dir.file("b.oxo"))};
    // Even with no archives the memory load reports once, through the loaded callback, since its
    // error callback is empty.
    std::vector<std::string> none;
    runOnOwnThread([&] {
        for (std::vector<std::string>* inputs : {&archives, &none}) {
            SCOPED_TRACE(inputs->size());
            Seen seen;
            ovrix::common_code::SafeCallbackData<PaviskIrResourceLoader::MemoryLoadedFunction> loaded;
            PaviskIrResourceLoader loader;
            loaded.set([&](std::shared_ptr<DatasetBase>, ovrix::common_code::MapCollectionMetadata, bool) {
                record(loader, seen);
            });
            loader.loadMapCollectionFromMemory(test::imagesOf(*inputs), test::sizesOf(*inputs),
                                               PaviskIrResourceLoader::MemoryLoadedCallback(loaded), {}, SDKVersion{0});
            expectReported(loader, seen);
        }
        // "missing.oxo" reports through the error callback; record is installed on both, so either
        // path counts once.
        for (const char* name : {"a.oxo", "missing.oxo"}) {
            SCOPED_TRACE(name);
            Seen seen;
            PaviskIrResourceLoader loader;
            loader.loadMapCollection(
                dir.file(name), [&](std::shared_ptr<DatasetBase>, bool) { record(loader, seen); },
                [&](int, const std::string&) { record(loader, seen); }, SDKVersion{0});
            expectReported(loader, seen);
        }
    });
}

TEST(ResourceLoaderThread, ACancelledFileLoadCallsNothingStaysLoadingAndIsLetGo) {
    HeldReading held;
    TempDir dir;
    objectArchive(dir, "cup");
    auto calls = std::make_shared<Calls>();
    // The two lambdas each hold a copy of calls. The use count drops back only when the loader's
    // thread has destroyed them.
    std::weak_ptr<Calls> callbacksAlive = calls;
    runOnOwnThread(
        [&] {
            PaviskIrResourceLoader loader;
            held.armed = true;
            loader.loadMapCollection(
                dir.file("cup.oxo"), [calls](std::shared_ptr<DatasetBase>, bool) { ++calls->loaded; },
                [calls](int, const std::string&) { ++calls->errors; }, SDKVersion{1});
            held.reached.wait();
            loader.cancel();
            // Still loading after cancel, because the thread is held inside make.
            EXPECT_TRUE(loader.isLoading());
            // Destroying the loader while its thread is held must not wait for it.
        },
        std::chrono::seconds(20));
    // counted keeps exactly one reference, so a use count of 1 means the thread has dropped its
    // copies.
    const std::shared_ptr<Calls> counted = calls;
    calls.reset();
    // Released only after runOnOwnThread returned, that is after the loader was destroyed, so the
    // thread finishes on its own.
    held.release.open();
    // The thread ends on its own and drops its copies of the callbacks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every millisecond, up to 30 seconds, for the thread to end.
    while (callbacksAlive.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(callbacksAlive.use_count(), 1) << "the load's thread did not end";
    EXPECT_EQ(counted->loaded, 0);
    EXPECT_EQ(counted->errors, 0);
}

TEST(ResourceLoaderThread, ACancelledMemoryLoadCallsNothingAndItsLoaderWaitsForIt) {
    HeldReading held;
    TempDir dir;
    std::vector<std::string> archives = {objectArchive(dir, "cup"), objectArchive(dir, "lid")};
    test::LoadReport report;
    runOnOwnThread([&] {
        test::MemoryCallbacks callbacks(report);
        auto loader = std::make_unique<PaviskIrResourceLoader>();
        held.armed = true;
        loader->loadMapCollectionFromMemory(test::imagesOf(archives), test::sizesOf(archives), callbacks.loadedHandle(),
                                            callbacks.errorHandle(), SDKVersion{1});
        held.reached.wait();
        loader->cancel();
        EXPECT_TRUE(loader->isLoading());
        std::atomic<bool> destroyed{false};
        // Destroyed on another thread, so this thread can watch whether the destructor blocks and
        // then release the held read.
        std::thread destroyer([&] {
            loader.reset();
            destroyed = true;
        });
        // If destroyed turns true within 50 ms, the destructor did not wait for the held thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed) << "the loader let its thread go with the caller's bytes";
        held.release.open();
        destroyer.join();
    });
    // The archives may go now: the thread has ended.
    archives.clear();
    EXPECT_EQ(report.loadedCalls, 0);
    EXPECT_EQ(report.errorCalls, 0);
}

TEST(ResourceLoaderThread, AMemoryLoadWhoseCallbackOwnersAreGoneCallsNothing) {
    HeldReading held;
    TempDir dir;
    std::vector<std::string> archives = {objectArchive(dir, "cup")};
    test::LoadReport report;
    runOnOwnThread([&] {
        auto callbacks = std::make_unique<test::MemoryCallbacks>(report);
        PaviskIrResourceLoader loader;
        held.armed = true;
        loader.loadMapCollectionFromMemory(test::imagesOf(archives), test::sizesOf(archives),
                                           callbacks->loadedHandle(), callbacks->errorHandle(), SDKVersion{1});
        held.reached.wait();
        // The callbacks' owner is gone before the load can report. The handles it gave out must
        // then call nothing.
        callbacks.reset();
        held.release.open();
    });
    EXPECT_EQ(report.loadedCalls, 0);
    EXPECT_EQ(report.errorCalls, 0);
}

TEST(ResourceLoaderThread, ASecondLoadStartsAfterTheFirstHasEnded) {
    TempDir dir;
    saved(collectionOf({"hall"}), dir.file("a.oxo"));
    saved(collectionOf({"stairs"}), dir.file("b.oxo"));
    std::vector<std::string> names;
    runOnOwnThread([&] {
        PaviskIrResourceLoader loader;
        const auto record = [&names](std::shared_ptr<DatasetBase> dataset, bool) {
            names.push_back(dataset->getTargetsName().at(0));
        };
        // A null error callback is accepted. The recorded order, hall then stairs, shows the
        // second load reported after the first.
        loader.loadMapCollection(dir.file("a.oxo"), record, nullptr, SDKVersion{0});
        loader.loadMapCollection(dir.file("b.oxo"), record, nullptr, SDKVersion{0});
    });
    EXPECT_EQ(names, (std::vector<std::string>{"hall", "stairs"}));
}

TEST(ResourceLoaderThread, CallbacksThatThrowDoNotEndTheProcess) {
    TempDir dir;
    std::vector<std::string> archives = {saved(collectionOf({"hall"}), dir.file("a.oxo"))};
    // Throws from every reporting path: a successful file load, a missing file, and a memory load.
    // Reaching SUCCEED means the process survived all three.
    const auto thrower = [](auto&&...) { throw std::runtime_error("the app's callback failed"); };
    runOnOwnThread([&] {
        PaviskIrResourceLoader loader;
        loader.loadMapCollection(dir.file("a.oxo"), thrower, thrower, SDKVersion{0});
        loader.loadMapCollection(dir.file("missing.oxo"), thrower, thrower, SDKVersion{0});
        ovrix::common_code::SafeCallbackData<PaviskIrResourceLoader::MemoryLoadedFunction> loaded;
        loaded.set(thrower);
        loader.loadMapCollectionFromMemory(test::imagesOf(archives), test::sizesOf(archives),
                                           PaviskIrResourceLoader::MemoryLoadedCallback(loaded), {}, SDKVersion{0});
    });
    SUCCEED();
}

}  // namespace
}  // namespace keldra
