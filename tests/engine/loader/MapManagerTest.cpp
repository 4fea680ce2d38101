/*
 * Exercises MapManager, which holds datasets by id, keeps a separate set of active ones, and
 * stores per-id property records that name patterns select. setCollection and startMap put a
 * dataset under an id, and activateDataset adds it to the active set.
 * changeDatasetPropertiesForDataset stores a record and, for an extended request, builds an
 * extended MapCollection whose kind follows the dataset. resetActiveMap then rebuilds from that
 * collection. Property records and extended collections are keyed by id and outlive
 * destroyDataset. The last test runs commands on one thread while another reads the manager, which
 * is the access pattern the engine uses.
 */
#include "engine/loader/MapManager.h"

#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/recognition/OXC.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/support/DatasetScene.h"
#include "tests/engine/support/MapScene.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::NamedDataset;
using test::request;

// A dataset with just these target names. Passing good = false gives one that setCollection
// refuses as "Dataset invalid".
std::shared_ptr<DatasetBase> named(std::vector<std::string> names, bool good = true) {
    return std::make_shared<NamedDataset>(std::move(names), good);
}

// A good target collection with these targets and physical heights.
std::shared_ptr<OXC> targetCollection(const std::vector<std::pair<std::string, int>>& targets) {
    // Names and heights are overwritten in order, so target i gets the i-th pair. The forest is
    // trained after the renaming, and the OXC is configured before it reads the tarred collection.
    test::CollectionContents contents = test::randomCollection(static_cast<int>(targets.size()), 6, 5);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        contents.targets[i].name = targets[i].first;
        contents.targets[i].physicalHeight = targets[i].second;
    }
    test::trainForest(contents);
    auto oxc = std::make_shared<OXC>();
    CCfg cfg;
    oxc->configure(cfg);
    std::istringstream in(test::tarCollection(contents));
    in >> *oxc;
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
    // value.
    EXPECT_TRUE(oxc->isGood());
    return oxc;
}

// Reads each map's name through MapReader, in the collection's order.
std::vector<std::string> mapNames(MapCollection& collection) {
    std::vector<std::string> names;
    for (const Map& map : collection) {
        names.push_back(MapReader(map).getName());
    }
    return names;
}

// Records what the completion callback was given. The callback captures this, so the Completion
// must outlive the call; the tests check calls == 1 right after the call returns, which shows the
// callback runs before changeDatasetPropertiesForDataset returns.
struct Completion {
    int calls = 0;
    bool success = false;
    bool extendedChanged = false;
    CollectionManager::PropertiesChanged callback() {
        return [this](bool s, bool e) {
            ++calls;
            success = s;
            extendedChanged = e;
        };
    }
};

// The steps run in order on one manager, and each depends on earlier ones. For example, "activate
// again" fails only because "activate" succeeded, and "reset without properties" fails only
// because "change no target" stored nothing.
TEST(MapManager, EachFailureHasItsMessageAndChangesNothing) {
    MapManager manager;
    const std::shared_ptr<DatasetBase> first = named({"a", "b"});
    const struct {
        const char* step;
        std::function<ReturnStatus()> run;
        bool success;
        const char* message;
    } steps[] = {
        {"set", [&] { return manager.setCollection(1, first); }, true, ""},
        {"set a taken id", [&] { return manager.setCollection(1, named({"c"})); }, false,
         "Already existing dataset for this id"},
        {"set null", [&] { return manager.setCollection(2, nullptr); }, false, "Dataset invalid"},
        {"set a bad dataset", [&] { return manager.setCollection(2, named({"c"}, false)); }, false, "Dataset invalid"},
        {"activate an id not held", [&] { return manager.activateDataset(2); }, false, "active collection not valid"},
        {"activate", [&] { return manager.activateDataset(1); }, true, ""},
        {"activate again", [&] { return manager.activateDataset(1); }, false, "Already active dataset for id"},
        {"deactivate an inactive id", [&] { return manager.deactivateDataset(3); }, false,
         "collection to deactivate was not active"},
        {"destroy an id not held", [&] { return manager.destroyDataset(3); }, false,
         "collection to destroy was not valid / already deleted"},
        {"change an id not held", [&] { return manager.changeDatasetPropertiesForDataset(3, request("*", true)); },
         false, "collection does not exist"},
        {"change no target", [&] { return manager.changeDatasetPropertiesForDataset(1, request("z*", true)); }, false,
         "target in the collection doesn't exist"},
        {"reset an id not held", [&] { return manager.resetActiveMap(3); }, false, "collection does not exist"},
        {"reset without properties", [&] { return manager.resetActiveMap(1); }, false, "collection not extended"},
    };
    // A success carries an empty message, so the message column is checked for every step, not
    // only for failures.
    for (const auto& s : steps) {
        const ReturnStatus status = s.run();
        EXPECT_EQ(status.success, s.success) << s.step;
        EXPECT_EQ(status.message, s.message) << s.step;
    }
    // After the failures, only id 1 is held and active, and its dataset is the same object that
    // was first set.
    EXPECT_EQ(manager.getDatasetForId(1), first);
    EXPECT_EQ(manager.getDatasetForId(2), nullptr);
    EXPECT_EQ(manager.getActiveDatasets(), (std::map<long, std::shared_ptr<DatasetBase>>{{1, first}}));
    EXPECT_FALSE(manager.isDatasetExtended(1, "*")) << "a failed change stores no properties";
}

TEST(MapManager, DestroyingAnActiveDatasetDeactivatesItAndKeepsItsPropertiesAndExtendedCollection) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(4, targetCollection({{"a", 10}})).success);
    ASSERT_TRUE(manager.activateDataset(4).success);
    // Extending target "a" of a target collection builds an extended collection and sets
    // anyExtended in the active status.
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(4, request("a", true)).success);
    ASSERT_TRUE(manager.getActiveDatasetsStatus()->anyExtended);
    const std::shared_ptr<MapCollection> extended = manager.getExtendedCollection(4);
    ASSERT_NE(extended, nullptr);

    // Destroying an active id takes it out of both the held and the active sets and clears
    // anyExtended. Deactivating it afterwards fails because it is no longer active.
    ASSERT_TRUE(manager.destroyDataset(4).success);
    EXPECT_TRUE(manager.getActiveDatasets().empty());
    EXPECT_EQ(manager.getDatasetForId(4), nullptr);
    EXPECT_FALSE(manager.getActiveDatasetsStatus()->anyExtended);
    EXPECT_FALSE(manager.deactivateDataset(4).success);

    // Set again under its id, the dataset finds what it had.
    ASSERT_TRUE(manager.setCollection(4, named({"a"})).success);
    // The records and the extended collection are keyed by id, so a different dataset set under id
    // 4 finds the same record and the very same collection pointer.
    EXPECT_TRUE(manager.isDatasetExtended(4, "a"));
    EXPECT_EQ(manager.getExtendedCollection(4), extended);
}

// The extended collection depends on the dataset's kind: a map collection gives a copy of its
// maps, a target collection gives a collection of one map, and a named dataset gives none.
TEST(MapManager, AnExtendedChangeMakesTheExtendedCollectionOfTheDatasetsKind) {
    MapManager manager;
    const std::shared_ptr<MapCollection> maps = test::goodMaps({"m0", "m1"});
    ASSERT_TRUE(manager.setCollection(1, maps).success);
    ASSERT_TRUE(manager.setCollection(2, targetCollection({{"t", 10}})).success);
    ASSERT_TRUE(manager.setCollection(3, named({"n"})).success);
    for (long id : {1L, 2L, 3L}) {
        // A non-extended change first stores a record with no extended collection, then the
        // extended change on the same id builds one.
        ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(id, request("*", false)).success) << id;
        EXPECT_EQ(manager.getExtendedCollection(id), nullptr) << "not extended: " << id;
        ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(id, request("*", true)).success) << id;
    }
    // The copy is a distinct object holding maps with the same names, so changes to it leave the
    // held collection alone.
    const std::shared_ptr<MapCollection> copy = manager.getExtendedCollection(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, maps);
    EXPECT_EQ(mapNames(*copy), (std::vector<std::string>{"m0", "m1"}));
    const std::shared_ptr<MapCollection> empty = manager.getExtendedCollection(2);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_EQ(manager.getExtendedCollection(3), nullptr) << "a kind without maps of its own";

    // A later extended change replaces the extended collection.
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(2, request("t", true)).success);
    // Extending again replaces the collection by a new object, so the earlier pointer no longer
    // matches.
    EXPECT_NE(manager.getExtendedCollection(2), empty);
}

// extendedChanged is true only when a matched record's extended flag flips. The second "'*'"
// request finds the flag already set and reports false. "'a'" keeps extended true while adding
// colour invariance. "'b'" turns extended from true to false.
TEST(MapManager, TheCompletionTellsWhetherAnyMatchedTargetsExtendedFlagChanged) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(1, named({"a", "b"})).success);
    ASSERT_TRUE(manager.setCollection(2, test::goodMaps({"m0", "m1"})).success);
    const struct {
        const char* step;
        long id;
        DatasetProperties properties;
        bool success, extendedChanged;
    } steps[] = {
        {"'*' extended", 1, request("*", true), true, true},
        {"'*' extended again", 1, request("*", true), true, false},
        {"'a' colour invariant only", 1, request("a", true, true), true, false},
        {"'b' not extended", 1, request("b", false), true, true},
        {"no match", 1, request("c", true), false, false},
        {"alignment on two maps", 2, request("*", true, false, 0), false, false},
        {"an id not held", 9, request("*", true), false, false},
    };
    // A new Completion for each step shows the callback fires exactly once per call, failures
    // included, and carries the same success as the returned status.
    for (const auto& s : steps) {
        Completion done;
        const ReturnStatus status = manager.changeDatasetPropertiesForDataset(s.id, s.properties, done.callback());
        EXPECT_EQ(status.success, s.success) << s.step;
        EXPECT_EQ(done.calls, 1) << s.step;
        EXPECT_EQ(done.success, s.success) << s.step;
        EXPECT_EQ(done.extendedChanged, s.extendedChanged) << s.step;
    }
    // Type 0 is refused on the two-map collection of id 2, but accepted on a collection of exactly
    // one map, as id 3 shows.
    EXPECT_EQ(manager.changeDatasetPropertiesForDataset(2, request("*", true, false, 0)).message,
              "if alignment initializer is used mapcollection size has to be 1");
    ASSERT_TRUE(manager.setCollection(3, test::goodMaps({"only"})).success);
    EXPECT_TRUE(manager.changeDatasetPropertiesForDataset(3, request("*", true, false, 0)).success);
    EXPECT_EQ(manager.getDatasetPropertiesForName(3, "only").type, 0);
}

// Records are stored in order, "a" extended and then "b" colour invariant. A query is answered by
// the first record it matches, whichever side holds the pattern: "*" and "?" both match "a" first,
// while "x1" and "" match no record and give false.
TEST(MapManager, TheFirstRecordMatchingEitherWayRoundAnswersAQuery) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(1, named({"a", "b", "x1", "x2"})).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(1, request("a", true, false)).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(1, request("b", false, true)).success);
    const struct {
        const char* query;
        bool extended, colorInvariant;
    } cases[] = {
        {"*", true, false},  // the first record, "a", answers
        {"a", true, false},  {"b", false, true}, {"?", true, false}, {"x1", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.isDatasetExtended(1, c.query), c.extended) << c.query;
        EXPECT_EQ(manager.isDatasetColorInvariant(1, c.query), c.colorInvariant) << c.query;
    }
    EXPECT_FALSE(manager.isDatasetExtended(2, "*")) << "an id without properties";

    // A record whose own name is a pattern answers for every name it matches.
    MapManager patterns;
    ASSERT_TRUE(patterns.setCollection(1, named({"x1"})).success);
    // Looking up "x*" on an id with no records returns a record named "x*" with type 1. The later
    // query shows this lookup leaves that record stored ahead of the "x1" record.
    const DatasetProperties stored = patterns.getDatasetPropertiesForName(1, "x*");
    EXPECT_EQ(stored.name, "x*");
    EXPECT_FALSE(stored.extended);
    EXPECT_EQ(stored.type, 1);
    ASSERT_TRUE(patterns.changeDatasetPropertiesForDataset(1, request("x1", true)).success);
    EXPECT_FALSE(patterns.isDatasetExtended(1, "x1")) << "the earlier record \"x*\" decides";
}

TEST(MapManager, StartMapStoresAnExtendedActiveCollectionOfOneMap) {
    MapManager manager;
    // startMap on an id not held stores a one-map MapCollection, makes it active and extended, and
    // keeps a one-map extended collection.
    manager.startMap(5);
    const auto started = std::dynamic_pointer_cast<MapCollection>(manager.getDatasetForId(5));
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->size(), 1u);
    EXPECT_EQ(manager.getActiveDatasets().at(5), started);
    EXPECT_TRUE(manager.isDatasetExtended(5, "*"));
    EXPECT_TRUE(manager.getActiveDatasetsStatus()->anyExtended);
    const std::shared_ptr<MapCollection> saved = manager.getExtendedCollection(5);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->size(), 1u);

    // On an active id the new collection is held while the active set keeps the old one.
    const std::shared_ptr<DatasetBase> active = named({"a"});
    ASSERT_TRUE(manager.setCollection(6, active).success);
    ASSERT_TRUE(manager.activateDataset(6).success);
    // On an active id, startMap replaces the held dataset, but the active set still returns the
    // old pointer.
    manager.startMap(6);
    EXPECT_NE(std::dynamic_pointer_cast<MapCollection>(manager.getDatasetForId(6)), nullptr);
    EXPECT_EQ(manager.getActiveDatasets().at(6), active);
}

TEST(MapManager, AResetRestoresTheSavedCopyWhileAHeldCollectionStaysUsable) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(1, test::goodMaps({"m0", "m1"})).success);
    ASSERT_TRUE(manager.activateDataset(1).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(1, request("*", true)).success);
    // Tracking changes the held collection: a map renamed, a map added.
    const auto held = std::dynamic_pointer_cast<MapCollection>(manager.getDatasetForId(1));
    MapWriter((*held)[0]).setName("changed");
    MapWriter((*held)[held->expand()]).setName("m2");
    held->setActive(1);

    // The reset succeeds with an empty message. It replaces both the held and the active dataset
    // with a new collection named m0, m1 whose active index is 1.
    const ReturnStatus status = manager.resetActiveMap(1);
    EXPECT_TRUE(status.success);
    EXPECT_EQ(status.message, "");
    const auto restored = std::dynamic_pointer_cast<MapCollection>(manager.getDatasetForId(1));
    ASSERT_NE(restored, nullptr);
    EXPECT_NE(restored, held);
    EXPECT_EQ(mapNames(*restored), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(restored->getActive(), 1);
    EXPECT_EQ(manager.getActiveDatasets().at(1), restored);
    // The holder keeps a whole collection whose maps were reset.
    ASSERT_EQ(held->size(), 3u);
    for (const Map& map : *held) {
        EXPECT_FALSE(MapReader(map).isGood());
    }
    // The saved copy stays for the next reset.
    EXPECT_TRUE(manager.resetActiveMap(1).success);

    // Extended once and back: properties exist but no saved copy.
    ASSERT_TRUE(manager.setCollection(2, test::goodMaps({"m"})).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(2, request("*", false)).success);
    // Here the reset fails with an empty message, whereas an id with no records at all fails with
    // "collection not extended".
    const ReturnStatus unsaved = manager.resetActiveMap(2);
    EXPECT_FALSE(unsaved.success);
    EXPECT_EQ(unsaved.message, "");
}

TEST(MapManager, AResetOfAnImageTargetDatasetStartsItsMapAfresh) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(1, targetCollection({{"t", 10}})).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(1, request("t", true)).success);
    const std::shared_ptr<MapCollection> built = manager.getExtendedCollection(1);
    // Marking map 0 good and adding a second map shows afterwards that the reset handed out a
    // different object rather than clearing this one.
    MapWriter((*built)[0]).setGood(true);
    built->expand();

    ASSERT_TRUE(manager.resetActiveMap(1).success);
    // For a target collection the reset builds a fresh extended collection of one map that is not
    // yet good, while the old collection keeps two maps with its first no longer good.
    const std::shared_ptr<MapCollection> fresh = manager.getExtendedCollection(1);
    ASSERT_NE(fresh, built);
    EXPECT_EQ(fresh->size(), 1u);
    EXPECT_FALSE(fresh->isGood());
    ASSERT_EQ(built->size(), 2u);
    EXPECT_FALSE(MapReader((*built)[0]).isGood());

    ASSERT_TRUE(manager.setCollection(2, targetCollection({{"t", 10}})).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(2, request("t", false)).success);
    // A target collection whose record is not extended cannot be reset.
    EXPECT_FALSE(manager.resetActiveMap(2).success);
}

TEST(MapManager, HybridTargetsAreMapsWithAnEdgeModel) {
    MapManager manager;
    // The second list marks which maps carry an edge model. Here that is the map named "edge*",
    // whose name acts as a pattern.
    ASSERT_TRUE(manager.setCollection(1, test::goodMaps({"plain", "edge*"}, {"edge*"})).success);
    ASSERT_TRUE(manager.setCollection(2, targetCollection({{"edged", 10}})).success);
    // Without records, hybrid is false even for a name that matches an edged map.
    EXPECT_FALSE(manager.isDatasetHybrid(1, "edged")) << "an id without properties";
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(1, request("*", false)).success);
    ASSERT_TRUE(manager.changeDatasetPropertiesForDataset(2, request("*", false)).success);
    const struct {
        long id;
        const char* name;
        bool hybrid;
    } cases[] = {
        {1, "edged", true},   // the map's name is the pattern
        {1, "plain", false},  {1, "*", false}, {1, "other", false},
        {2, "edged", false},  // not a map collection
        {3, "edged", false},  // not held
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.isDatasetHybrid(c.id, c.name), c.hybrid) << c.id << " " << c.name;
    }
    // anyHybrid counts only active datasets, so it turns true only once id 1 is activated. No
    // record asked for colour invariance, so anyColorInvariant stays false.
    EXPECT_FALSE(manager.getActiveDatasetsStatus()->anyHybrid);
    ASSERT_TRUE(manager.activateDataset(1).success);
    EXPECT_TRUE(manager.getActiveDatasetsStatus()->anyHybrid);
    EXPECT_FALSE(manager.getActiveDatasetsStatus()->anyColorInvariant);
}

TEST(MapManager, PropertiesForATargetComeFromATargetCollectionOnly) {
    MapManager manager;
    ASSERT_TRUE(manager.setCollection(1, targetCollection({{"poster", 25}, {"flyer", 12}})).success);
    ASSERT_TRUE(manager.setCollection(2, test::goodMaps({"poster"})).success);
    // The physical height comes from the target of that name, 12 for "flyer".
    EXPECT_EQ(manager.getPropertiesForTarget(1, "flyer").physicalHeight, 12);
    // A map collection (id 2) and an id not held (id 3) both give the default properties: width,
    // height and physical height of -1, neither flag set, and circumferences of 1.0.
    for (const long id : {2L, 3L}) {
        const TargetProperties properties = manager.getPropertiesForTarget(id, "poster");
        EXPECT_EQ(properties.width, -1) << id;
        EXPECT_EQ(properties.height, -1) << id;
        EXPECT_EQ(properties.physicalHeight, -1) << id;
        EXPECT_FALSE(properties.extended);
        EXPECT_FALSE(properties.colorInvariant);
        EXPECT_EQ(properties.baseCircumference, 1.0);
        EXPECT_EQ(properties.topCircumference, 1.0);
    }
}

// The engine's update thread runs commands while a recognition pass reads the manager, as the
// engine does; run under ThreadSanitizer this shows the manager's accesses are ordered.
TEST(MapManagerThreads, CommandsRunWhileARecognitionPassReads) {
    MapManager manager;
    const std::shared_ptr<DatasetBase> targets = targetCollection({{"a", 10}, {"b", 12}});
    ASSERT_TRUE(manager.setCollection(1, targets).success);
    ASSERT_TRUE(manager.setCollection(2, test::goodMaps({"m0", "m1"}, {"m1"})).success);
    // Both atomics are shared with the reader thread: stop ends its loop and passes counts loops
    // that read anything true.
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    ovrix::test::runOnOwnThread([&] {
        // The reader calls every query a recognition pass uses, for each active dataset and each
        // of its target names, while the commands below change those datasets.
        std::thread pass([&] {
            while (!stop.load()) {
                const ActiveDatasetsStatus* status = manager.getActiveDatasetsStatus();
                bool any = status->anyExtended || status->anyHybrid || status->anyColorInvariant;
                for (const auto& [id, dataset] : manager.getActiveDatasets()) {
                    for (const std::string& name : dataset->getTargetsName()) {
                        any = any || manager.isDatasetExtended(id, name) || manager.isDatasetColorInvariant(id, name) ||
                              manager.isDatasetHybrid(id, name);
                        any = any || manager.getPropertiesForTarget(id, name).physicalHeight > 0;
                    }
                    if (const std::shared_ptr<MapCollection> extended = manager.getExtendedCollection(id)) {
                        any = any || !mapNames(*extended).empty();
                    }
                }
                // A pass is counted only when some query answered true, so passes > 0 shows the
                // reader saw live data rather than just looping.
                passes += any ? 1 : 0;
            }
        });
        // At least 200 rounds, and on until the pass has read the data at least once: a pass
        // thread that the scheduler starts late would otherwise overlap no command at all.
        for (int round = 0; round < 200 || (passes.load() == 0 && round < 200000); ++round) {
            // Return statuses are ignored, because many commands fail by design, such as
            // activating an id that is already active. The id alternates between 1 and 2, extended
            // is false every third round, and colour invariance is on in even rounds. For example,
            // round 0 is id 1, not extended, colour invariant; round 1 is id 2, extended, not
            // colour invariant.
            manager.activateDataset(1);
            manager.activateDataset(2);
            manager.changeDatasetPropertiesForDataset(round % 2 + 1, request("*", round % 3 != 0, round % 2 == 0));
            manager.resetActiveMap(round % 2 + 1);
            // startMap and destroyDataset on id 3 create and remove a dataset in every round, so
            // the reader's active set keeps changing size.
            manager.startMap(3);
            manager.resetActiveMap(3);
            manager.getDatasetPropertiesForName(1, "a");
            manager.deactivateDataset(round % 2 + 1);
            manager.destroyDataset(3);
        }
        // Stop and join happen inside the lambda, before the references it captured go out of
        // scope.
        stop = true;
        pass.join();
    });
    EXPECT_GT(passes.load(), 0);
}

}  // namespace
}  // namespace keldra
