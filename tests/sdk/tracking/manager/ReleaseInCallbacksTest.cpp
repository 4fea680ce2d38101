// An app that lets go of a tracker, or of the SDK object, from inside one of the tracker's own
// callbacks, through the public SDK object over the generic component: the release completes
// once the call that reached the callback has returned (after the tick, after the resource's or
// the cloud service's notice), the callback's caller uses nothing of what was released
// (AddressSanitizer, ThreadSanitizer), and nothing is reported afterwards. The tracking modules
// are doubles that report scripted states and answer the trackers' requests as the engine's
// modules do: dataset and state-change answers in the plug-in's update, inside the tick.

#include "common/core/Error.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/ObjectTrackerObserver.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "sdk/tracking/modules/PendingCompletions.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/sdk/tracking/support/ScriptedStatePlugin.h"
#include "tests/support/Gate.h"
#include "tests/support/LoggerSettingsKept.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::test::ScriptedCallLog;
using ovrix::test::Gate;

// Waits, at most a minute, until `done` holds; for answers that come on the SDK's own threads.
bool eventually(const std::function<bool()>& done) {
    // The deadline is fixed once, so the total wait is capped at 60 seconds however slow `done`
    // is.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Polls every millisecond rather than spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The module doubles' requests and answers, as an engine module keeps them: answers to a
// tracker's registration, delivered from the plug-in's update; a removed tracker's are dropped.
class Answers {
public:
    // Each tracker a module double takes gets its own registration, and answers are recorded under
    // it.
    PendingCompletions::Registration enroll() { return _pending.enroll(); }
    void withdraw(PendingCompletions::Registration registration) { _pending.withdraw(registration); }
    void record(PendingCompletions::Registration registration, std::function<void()> answer) {
        _pending.record(registration, std::move(answer));
    }
    // Only `AnsweringPlugin::update` calls this, so recorded answers reach the trackers inside a
    // tick.
    void deliver() { _pending.deliver(); }

private:
    PendingCompletions _pending;
};

// Each module double keeps one registration per tracker it took.
template <typename Tracker>
struct Registrations {
    // Guards `taken` in both `add` and `remove`.
    std::mutex mutex;
    std::vector<std::pair<Tracker*, PendingCompletions::Registration>> taken;

    void add(Tracker* tracker, PendingCompletions::Registration registration) {
        const std::lock_guard<std::mutex> lock(mutex);
        taken.emplace_back(tracker, registration);
    }
    // Returns the registration of the first entry for `tracker` and erases it. Returns 0 if the
    // tracker was never added, and `removeTracker` then withdraws that 0.
    PendingCompletions::Registration remove(Tracker* tracker) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto entry = taken.begin(); entry != taken.end(); ++entry) {
            if (entry->first == tracker) {
                const PendingCompletions::Registration registration = entry->second;
                // Returns right after `erase`, so the invalidated iterator is never used again.
                taken.erase(entry);
                return registration;
            }
        }
        return 0;
    }
};

class ImageModule : public ovrix::sdk::test::ScriptedImageStateModule {
public:
    ImageModule(ScriptedCallLog& log, Answers& answers)
        : ScriptedImageStateModule(ovrix::sdk::test::ScriptedStatePlugin::kImageIdentifier, "image", log),
          _answers(answers) {}

    // The base module takes the tracker first; then the tracker gets a registration and handlers
    // that answer through `_answers`.
    void addTracker(BaseTracker& tracker) override {
        ScriptedImageStateModule::addTracker(tracker);
        auto* image = dynamic_cast<ImageTrackerInternal*>(&tracker);
        const PendingCompletions::Registration registration = _answers.enroll();
        _registrations.add(image, registration);
        image->setHandlers(ImageTrackerInternalHandlers(
            [this, registration](ImageTrackerInternal&, const std::string&, std::function<void(CallStatus)> done) {
                // The completion is not called here. It is recorded and runs with Success only
                // when the plug-in's update delivers.
                _answers.record(registration, [done] { done(CallStatus::Success()); });
            },
            [](ImageTrackerInternal&) {}, [](ImageTrackerInternal&, bool) {}, [] {},
            [](const CloudRecognitionServiceInternal&, const CloudRecognitionData& data) {
                // Every cloud target conflicts with the loaded one.
                auto conflict = std::make_unique<ImageTrackerInternalHandlers::CloudRecognitionTargetConflict>();
                // The conflict pairs a current target, "loaded", with one named after the cloud
                // data, and its `solve` always succeeds.
                conflict->currentTarget = std::make_shared<TargetInformationsInternal>("loaded", 3, 100);
                conflict->recognizedTarget =
                    std::make_shared<TargetInformationsInternal>(data.getTargetName(), 3, 100);
                conflict->solve = [](std::shared_ptr<ovrix::sdk::TargetInformations>) { return CallStatus::Success(); };
                return ovrix::sdk::CallValue<std::unique_ptr<ImageTrackerInternalHandlers::CloudRecognitionTargetConflict>>::
                    SuccessCallValue(std::move(conflict));
            },
            [] {}));
    }
    // The registration is withdrawn before the base module removes the tracker, so answers still
    // recorded for it are dropped rather than delivered.
    void removeTracker(BaseTracker& tracker) override {
        _answers.withdraw(_registrations.remove(dynamic_cast<ImageTrackerInternal*>(&tracker)));
        ScriptedImageStateModule::removeTracker(tracker);
    }

private:
    Answers& _answers;
    Registrations<ImageTrackerInternal> _registrations;
};

class ObjectModule : public ovrix::sdk::test::ScriptedObjectStateModule {
public:
    ObjectModule(ScriptedCallLog& log, Answers& answers)
        : ScriptedObjectStateModule(ovrix::sdk::test::ScriptedStatePlugin::kObjectIdentifier, "object", log),
          _answers(answers) {}

    // Same order as the image double: base module first, then registration and handlers.
    void addTracker(BaseTracker& tracker) override {
        ScriptedObjectStateModule::addTracker(tracker);
        auto* object = dynamic_cast<ObjectTrackerInternal*>(&tracker);
        const PendingCompletions::Registration registration = _answers.enroll();
        _registrations.add(object, registration);
        object->setHandlers(ObjectTrackerInternalHandlers(
            [this, registration](ObjectTrackerInternal&, const std::string&, std::function<void(CallStatus)> done) {
                // Recorded, not called: the completion runs on the next plug-in update.
                _answers.record(registration, [done] { done(CallStatus::Success()); });
            },
            [](ObjectTrackerInternal&) {}, [](ObjectTrackerInternal&, bool) {}, [] {},
            [](ObjectTrackerInternal&, std::string, ovrix::sdk::ObjectTrackerRecognitionType,
               std::function<void(CallStatus)>) {},
            [](ovrix::sdk::Matrix4) {}));
    }
    void removeTracker(BaseTracker& tracker) override {
        _answers.withdraw(_registrations.remove(dynamic_cast<ObjectTrackerInternal*>(&tracker)));
        ScriptedObjectStateModule::removeTracker(tracker);
    }

private:
    Answers& _answers;
    Registrations<ObjectTrackerInternal> _registrations;
};

class InstantModule : public ovrix::sdk::test::ScriptedInstantStateModule {
public:
    InstantModule(ScriptedCallLog& log, Answers& answers)
        : ScriptedInstantStateModule(ovrix::sdk::test::ScriptedStatePlugin::kInstantIdentifier, "instant", log),
          _answers(answers) {}

    void addTracker(BaseTracker& tracker) override {
        ScriptedInstantStateModule::addTracker(tracker);
        auto* instant = dynamic_cast<InstantTrackerInternal*>(&tracker);
        const PendingCompletions::Registration registration = _answers.enroll();
        _registrations.add(instant, registration);
        // Only the state-change handler is set. Its immediate result is Success, while its
        // completion, carrying the requested state, waits for the plug-in's update.
        InstantTrackerInternalHandlers handlers;
        handlers.changeInstantTrackingStateHandler =
            [this, registration](InstantTrackerInternal&, InstantTrackingState state,
                                 InstantTrackerInternalHandlers::StateChangeCompletion done) {
                _answers.record(registration, [done, state] { done(CallStatus::Success(), state); });
                return CallStatus::Success();
            };
        instant->setHandlers(std::move(handlers));
    }
    void removeTracker(BaseTracker& tracker) override {
        _answers.withdraw(_registrations.remove(dynamic_cast<InstantTrackerInternal*>(&tracker)));
        ScriptedInstantStateModule::removeTracker(tracker);
    }

private:
    Answers& _answers;
    Registrations<InstantTrackerInternal> _registrations;
};

// Takes the engine plug-in's place; answers in its update, inside the tick. Its destruction
// (with the SDK object's) is signalled.
class AnsweringPlugin : public ovrix::sdk::Plugin {
public:
    explicit AnsweringPlugin(ScriptedCallLog& log) : Plugin("com.ovrix.paviskir") {
        auto imageModule = std::make_unique<ImageModule>(log, _answers);
        auto objectModule = std::make_unique<ObjectModule>(log, _answers);
        auto instantModule = std::make_unique<InstantModule>(log, _answers);
        // The raw pointers are taken before ownership moves to the plug-in. The test uses them to
        // script states for as long as the plug-in lives.
        image = imageModule.get();
        object = objectModule.get();
        instant = instantModule.get();
        setImageTrackingPluginModule(std::move(imageModule));
        setObjectTrackingPluginModule(std::move(objectModule));
        setInstantTrackingPluginModule(std::move(instantModule));
    }
    // Every answer recorded since the last update is delivered here.
    void update(const ovrix::sdk::RecognizedTargetsBucket&) override { _answers.deliver(); }
    // The test waits on this gate when the SDK object itself is released.
    void destroy() override { destroyed.open(); }

    ImageModule* image;
    ObjectModule* object;
    InstantModule* instant;
    // Opened by `destroy`.
    Gate destroyed;

private:
    // Built before the constructor body, so the module doubles made there can hold a reference to
    // it.
    Answers _answers;
};

// The app: its SDK object, its trackers and the log of every report they make.
class App {
public:
    // `_dir` is declared before `_component`, so its paths exist when this initializer runs.
    App() : _component(std::make_shared<ovrix::sdk::UniversalComponent>(_dir.file("tmp"), _dir.file("documents"), "Linux")) {
        sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(_component, ovrix::sdk::SDKEdition::Default);
        // `calls` is declared before `plugin`, so the log exists when the plug-in's modules take a
        // reference to it.
        plugin = std::make_shared<AnsweringPlugin>(calls);
        EXPECT_TRUE(sdk->getPluginManager().addPlugin(plugin).success);
        bool started = false;
        // The expectation on the next line holds only if this completion has run before `start`
        // returns.
        sdk->start(nullptr, [&started](bool success, std::unique_ptr<ovrix::sdk::Error>) { started = success; });
        EXPECT_TRUE(started);
    }
    // The SDK object first: its destruction waits for a release still running on another
    // thread, whose tracker may still report into the log.
    ~App() { sdk.reset(); }

    // One frame of the app's render loop: update, then draw.
    void tick() {
        _component->update();
        _component->draw();
    }
    // The app lets go of the component too: with the SDK object gone it goes.
    std::weak_ptr<ovrix::sdk::UniversalComponent> dropComponent() {
        // The weak pointer lets the test see the component go once nothing else holds it.
        std::weak_ptr<ovrix::sdk::UniversalComponent> kept = _component;
        _component.reset();
        return kept;
    }
    std::string file(const std::string& name) const { return _dir.file(name); }

    // Every report is logged. Only the report named by `releaseAt` goes on to run the release.
    void report(const std::string& what) {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _reports.push_back(what);
        }
        if (what != releaseAt) {
            return;
        }
        // Only once the test holds what is to be released.
        ready.wait();
        std::function<void()> release;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            // `exchange` empties `_release`, so a second matching report finds nothing to run.
            release = std::exchange(_release, nullptr);
        }
        if (release) {
            release();
            // Still inside the callback: nothing has gone yet.
            std::vector<std::string> seen = calls.take();
            for (const std::string& call : seen) {
                EXPECT_EQ(call.find(" remove"), std::string::npos) << call << " inside the callback";
            }
            const std::lock_guard<std::mutex> lock(_mutex);
            // Set only after the callback's own checks, so `released()` means the release has both
            // run and been checked.
            _released = true;
        }
    }
    // At the report `at`, runs `release` once.
    void releaseOnce(std::string at, std::function<void()> release) {
        // Set before the tracker exists, so the very first matching report triggers the release.
        releaseAt = std::move(at);
        const std::lock_guard<std::mutex> lock(_mutex);
        _release = std::move(release);
    }
    bool released() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _released;
    }
    // A tracker lets go of its observer when it has gone, after its last report.
    void observerGone() { _observersGone.fetch_add(1); }
    int observersGone() const { return _observersGone.load(); }
    std::size_t reportCount() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _reports.size();
    }
    // `first` must be at most the current report count.
    std::vector<std::string> reportsFrom(std::size_t first) {
        const std::lock_guard<std::mutex> lock(_mutex);
        return std::vector<std::string>(_reports.begin() + static_cast<std::ptrdiff_t>(first), _reports.end());
    }

    // The module doubles' call log, shared with the plug-in.
    ScriptedCallLog calls;
    std::shared_ptr<AnsweringPlugin> plugin;
    // Reset by the release in the SDK cases.
    std::unique_ptr<ovrix::sdk::OvrixUniversalSDK> sdk;
    // The report name that triggers the release.
    std::string releaseAt;
    // Opened by the test once the tracker is held.
    Gate ready;

private:
    ovrix::test::LoggerSettingsKept _loggerSettings;
    ovrix::test::TempDir _dir;
    std::shared_ptr<ovrix::sdk::UniversalComponent> _component;
    std::mutex _mutex;
    std::vector<std::string> _reports;
    std::function<void()> _release;
    // Becomes true after the release has run inside the callback.
    bool _released = false;
    std::atomic<int> _observersGone{0};
};

class ImageObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    explicit ImageObserver(App& app) : _app(app) {}
    // Counting observers destroyed lets a tracker release be detected without ticking forever.
    ~ImageObserver() override { _app.observerGone(); }
    void finishedLoadingTargets() override { _app.report("finished"); }
    void failedLoadingTargets(const ovrix::sdk::Error&) override { _app.report("failed"); }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo&) override { _app.report("begin"); }
    void recognizedTarget(ovrix::sdk::ImageTarget&) override { _app.report("recognized"); }
    void trackedTarget(ovrix::sdk::ImageTarget&) override { _app.report("tracked"); }
    void lostTarget(ovrix::sdk::ImageTarget&) override { _app.report("lost"); }
    void forceDisabled() override { _app.report("forceDisabled"); }

private:
    App& _app;
};

class ObjectObserver : public ovrix::sdk::ObjectTrackerObserver {
public:
    explicit ObjectObserver(App& app) : _app(app) {}
    ~ObjectObserver() override { _app.observerGone(); }
    void finishedLoadingTargets() override { _app.report("finished"); }
    void failedLoadingTargets(const ovrix::sdk::Error&) override { _app.report("failed"); }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo&) override { _app.report("begin"); }
    void recognizedTarget(ovrix::sdk::ObjectTarget&) override { _app.report("recognized"); }
    void trackedTarget(ovrix::sdk::ObjectTarget&) override { _app.report("tracked"); }
    void lostTarget(ovrix::sdk::ObjectTarget&) override { _app.report("lost"); }

private:
    App& _app;
};

class InstantObserver : public ovrix::sdk::InstantTrackerObserver {
public:
    explicit InstantObserver(App& app) : _app(app) {}
    ~InstantObserver() override { _app.observerGone(); }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo&) override { _app.report("begin"); }
    void changedState(InstantTrackingState state) override {
        // Any state other than Tracking is reported as initializing.
        _app.report(state == InstantTrackingState::Tracking ? "changedState tracking" : "changedState initializing");
    }
    void changedInitializationPose(ovrix::sdk::InitializationPose&) override { _app.report("pose"); }
    void startedTracking(ovrix::sdk::InstantTarget&) override { _app.report("started"); }
    void didTrack(ovrix::sdk::InstantTarget&) override { _app.report("didTrack"); }
    void stoppedTracking() override { _app.report("stopped"); }

private:
    App& _app;
};

enum class Kind { Image, Object, Instant };
// None and Cloud leave the collection resource null.
enum class Source { None, LoadingFile, MissingFile, Cloud };

struct Case {
    const char* name;
    Kind kind;
    Source source;
    // The report inside which the app lets go.
    const char* at;
    // The SDK object, else the tracker.
    bool sdk;
};

ImageState imageStateWithTarget(std::int64_t frame, bool target) {
    ImageState state;
    state.frameId = frame;
    if (target) {
        state.targetStates.resize(1);
        state.targetStates[0].name = "A";
    }
    return state;
}

// Like the image state, but the one target, "chair", is also marked tracked.
ObjectState objectStateWithTarget(std::int64_t frame, bool target) {
    ObjectState state;
    state.frameId = frame;
    if (target) {
        state.targetStates.resize(1);
        state.targetStates[0].name = "chair";
        state.targetStates[0].tracked = true;
    }
    return state;
}

class ReleaseInCallbacks : public ::testing::TestWithParam<Case> {};

TEST_P(ReleaseInCallbacks, TheReleaseCompletesAfterTheCallbackReturnsAndNothingIsReportedAfterIt) {
    const Case c = GetParam();
    App app;
    // The scripted states: a target from the first tick on (the instant module's initialization
    // pose and tracked target alike).
    app.plugin->image->script(imageStateWithTarget(1, true), ovrix::sdk::Matrix4());
    app.plugin->object->script(objectStateWithTarget(1, true), ovrix::sdk::Matrix4());
    app.plugin->instant->script(InstantState(1, ovrix::sdk::Timestamp(), ovrix::sdk::Matrix4(), ovrix::sdk::Matrix4(), false),
                                InstantState(1, ovrix::sdk::Timestamp(), ovrix::sdk::Matrix4(), ovrix::sdk::Matrix4(), true));
    ovrix::sdk::TrackerManager& manager = app.sdk->getTrackerManager();

    // LoadingFile writes a file that exists; MissingFile names one that does not, so its load can
    // only fail.
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource;
    if (c.source == Source::LoadingFile) {
        ovrix::test::writeFile(app.file("collection.oxc"), "collection bytes");
        resource = manager.createTargetCollectionResource("file://" + app.file("collection.oxc")).value;
    } else if (c.source == Source::MissingFile) {
        resource = manager.createTargetCollectionResource("file://" + app.file("missing.oxc")).value;
    }
    std::shared_ptr<ovrix::sdk::CloudRecognitionService> cloud;
    // A `void` pointer holds any tracker type, so one release lambda resets the tracker whatever
    // its kind.
    std::shared_ptr<void> tracker;
    ovrix::sdk::InstantTracker* instant = nullptr;
    // Captures the Case's `sdk` flag by value and `tracker` by reference. The release is armed
    // before the tracker is made.
    app.releaseOnce(c.at, [&app, &tracker, sdk = c.sdk] {
        if (sdk) {
            app.sdk.reset();
        } else {
            tracker.reset();
        }
    });
    switch (c.kind) {
        case Kind::Image:
            if (c.source == Source::Cloud) {
                cloud = manager
                            .createCloudRecognitionService(
                                "token", "group", "collection",
                                [&app](ovrix::sdk::CloudRecognitionServiceConfiguration& configuration) {
                                    configuration.setCloudRecognitionServerURL("https://127.0.0.1:9");
                                    // The app's solver keeps the loaded target.
                                    configuration.setTargetConflictSolver(
                                        [&app](std::shared_ptr<ovrix::sdk::TargetInformations> current,
                                               std::shared_ptr<ovrix::sdk::TargetInformations>,
                                               std::function<void(std::shared_ptr<ovrix::sdk::TargetInformations>)> solve) {
                                            // The report comes first, so a release at "solver"
                                            // runs before `solve`.
                                            app.report("solver");
                                            solve(current);
                                        });
                                })
                            .value;
                tracker = manager.createImageTracker(cloud, std::make_shared<ImageObserver>(app), nullptr).value;
            } else {
                tracker = manager.createImageTracker(resource, std::make_shared<ImageObserver>(app), nullptr).value;
            }
            break;
        case Kind::Object:
            tracker = manager.createObjectTracker(resource, std::make_shared<ObjectObserver>(app), nullptr).value;
            break;
        case Kind::Instant: {
            auto made = manager.createInstantTracker(std::make_shared<InstantObserver>(app), nullptr).value;
            // A raw pointer is kept for requesting the tracking state below; `tracker` owns the
            // object.
            instant = made.get();
            tracker = std::move(made);
            break;
        }
    }
    ASSERT_NE(tracker, nullptr);
    app.ready.open();

    // Drives the SDK as the app's render loop and its sources do, until the release has gone:
    // the tracker has gone, its last reports made, once it let go of its observer.
    const auto releaseDone = [&] { return c.sdk ? app.released() : app.observersGone() == 1; };
    bool done = false;
    if (c.source == Source::Cloud) {
        // A target arrives on a thread of the service's own, as its session's would.
        std::thread session([&] {
            auto& service = dynamic_cast<CloudRecognitionServiceInternal&>(*cloud);
            std::stringstream image("image bytes");
            CloudRecognitionData data(image, "T", 120, "{}");
            service.iterateObservers([&](CloudRecognitionServiceInternalObservable* observer) {
                observer->cloudRecognitionServiceReceivedTrackingData(service, data);
            });
        });
        // The release is checked once, without ticking, right after the session thread has
        // returned.
        session.join();
        done = releaseDone();
    } else if (c.source == Source::MissingFile) {
        // On the resource manager's thread.
        done = eventually(releaseDone);
    } else {
        // Instant cases other than "pose" request Tracking. The answer arrives in the plug-in's
        // update on a later tick.
        if (c.kind == Kind::Instant && std::string(c.at) != "pose") {
            instant->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        }
        // One tick with target "A", then a script without it, so the next tick reports the target
        // lost.
        if (std::string(c.at) == "lost") {
            app.tick();
            app.plugin->image->script(imageStateWithTarget(2, false), ovrix::sdk::Matrix4());
        }
        // A resource's file arrives on the resource manager's thread: ticks until its answer came.
        for (int tick = 0; tick < 100000 && !done; ++tick) {
            app.tick();
            done = releaseDone();
            if (!done && c.source == Source::LoadingFile) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    ASSERT_TRUE(done) << "not released at " << c.at;
    if (c.sdk) {
        // The SDK object went when the call that reached the callback had returned: on the
        // resource manager's thread it goes on a thread of its own, with the component.
        EXPECT_TRUE(app.plugin->destroyed.waitFor(std::chrono::seconds(60)));
    }
    // Reports made from here on belong to after the release.
    const std::size_t afterRelease = app.reportCount();

    // The loop, the resource and the cloud service go on; the released object reports nothing.
    if (c.sdk) {
        // With the SDK object already gone, dropping the app's own reference should let the
        // component go.
        const std::weak_ptr<ovrix::sdk::UniversalComponent> component = app.dropComponent();
        EXPECT_TRUE(eventually([&component] { return component.expired(); }));
    } else {
        // Three more ticks give a released tracker the chance to report, so any report it makes is
        // caught below.
        for (int tick = 0; tick < 3; ++tick) {
            app.tick();
        }
    }
    for (const std::string& report : app.reportsFrom(afterRelease)) {
        ADD_FAILURE() << report << " reported after the release";
    }
    // A tracker that outlived its SDK object goes now, reporting its targets lost at most.
    tracker.reset();
    for (const std::string& report : app.reportsFrom(afterRelease)) {
        EXPECT_TRUE(report == "begin" || report == "lost" || report == "stopped") << report;
    }
}

// Seventeen cases, twelve releasing a tracker and five releasing the SDK object, each named by its
// `name`.
INSTANTIATE_TEST_SUITE_P(
    Trackers, ReleaseInCallbacks,
    ::testing::Values(Case{"ImageInTrackingUpdatesBegin", Kind::Image, Source::None, "begin", false},
                      Case{"ImageInRecognizedTarget", Kind::Image, Source::None, "recognized", false},
                      Case{"ImageInLostTarget", Kind::Image, Source::None, "lost", false},
                      Case{"ImageInFinishedLoadingTargets", Kind::Image, Source::LoadingFile, "finished", false},
                      Case{"ImageInFailedLoadingTargets", Kind::Image, Source::MissingFile, "failed", false},
                      Case{"ImageInTheConflictSolver", Kind::Image, Source::Cloud, "solver", false},
                      Case{"ObjectInRecognizedTarget", Kind::Object, Source::None, "recognized", false},
                      Case{"ObjectInFinishedLoadingTargets", Kind::Object, Source::LoadingFile, "finished", false},
                      Case{"ObjectInFailedLoadingTargets", Kind::Object, Source::MissingFile, "failed", false},
                      Case{"InstantInChangedInitializationPose", Kind::Instant, Source::None, "pose", false},
                      Case{"InstantInChangedState", Kind::Instant, Source::None, "changedState tracking", false},
                      Case{"InstantInDidTrack", Kind::Instant, Source::None, "didTrack", false},
                      Case{"SdkInImageRecognizedTarget", Kind::Image, Source::None, "recognized", true},
                      Case{"SdkInImageFinishedLoadingTargets", Kind::Image, Source::LoadingFile, "finished", true},
                      Case{"SdkInImageFailedLoadingTargets", Kind::Image, Source::MissingFile, "failed", true},
                      Case{"SdkInObjectTrackedTarget", Kind::Object, Source::None, "tracked", true},
                      Case{"SdkInInstantDidTrack", Kind::Instant, Source::None, "didTrack", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrix::universal_sdk
