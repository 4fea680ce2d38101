#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::readFile;
using ovrix::test::TempDir;

// Keeps every worker of the engine's pool inside a task of its own until released, as workers
// busy with tasks that wait for the map being saved would be.
class BusyPool {
public:
    BusyPool() {
        ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
        for (const TaskPriority priority : {TaskPriority::Low, TaskPriority::Normal, TaskPriority::High}) {
            auto started = std::make_shared<std::promise<void>>();
            std::future<void> running = started->get_future();
            _ended.push_back(pool.enqueue(priority, 1000, -1, [started, release = _release] {
                started->set_value();
                release.wait();
            }));
            // A hang guard only: the worker takes it at once.
            if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "a worker did not start its task";
            }
        }
    }
    ~BusyPool() {
        _released.set_value();
        for (std::future<void>& ended : _ended) {
            ended.wait();
        }
    }

private:
    std::promise<void> _released;
    std::shared_future<void> _release = _released.get_future().share();
    std::vector<std::future<void>> _ended;
};

// The save deflates its entries on the pool while it holds the active map's writer. Whether the
// workers help or are all busy elsewhere, the caller finishes the jobs no worker began and the
// file is the one a sequential writer makes of the stamped collection.
TEST(MapCollectionSaveThreads, TheFileIsTheSequentialOneWhetherTheWorkersHelpOrAreAllBusy) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "every worker busy" : "workers free");
        TempDir dir;
        const auto collection = test::collectionOf({"first", "second"});
        std::string saved;
        {
            std::unique_ptr<BusyPool> pool = busy ? std::make_unique<BusyPool>() : nullptr;
            ovrix::test::runOnOwnThread([&] { saved = test::saved(collection, dir.file("scene.oxo")); });
        }
        EXPECT_EQ(saved, test::writeArchive(*collection, dir.file("sequential.oxo")));
        const test::LoadReport report = test::loadFile(dir.file("scene.oxo"), SDKVersion{0});
        EXPECT_EQ(report.loadedCalls, 1) << report.message;
    }
}

}  // namespace
}  // namespace keldra
