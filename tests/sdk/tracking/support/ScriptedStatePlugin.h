#pragma once

// A tracking plug-in whose image, object and instant modules answer with scripted states and
// log the calls the ComputerVision service makes of them ("image state", "object add", ...).
// Scripts and log are guarded: the update thread reads what other threads set.

#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/ObjectState.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::sdk::test {

// Ordered, mutex-guarded list of call entries shared by every module of a plug-in, so entries from
// different modules interleave in the order the calls happened.
class ScriptedCallLog {
public:
    void add(std::string entry) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _entries.push_back(std::move(entry));
    }
    // Returns everything logged so far and leaves the log empty, so each take shows only the calls
    // since the previous one.
    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_entries, {});
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _entries;
};

// What every scripted module shares: its identifier, the log and the tracker calls.
template <typename Base>
class ScriptedStateModule : public Base {
public:
    // `kind` prefixes every entry, for example "image add"; the log is held by reference and must
    // outlive the module.
    ScriptedStateModule(std::string identifier, std::string kind, ScriptedCallLog& log)
        : _identifier(std::move(identifier)), _kind(std::move(kind)), _log(log) {}

    std::string getIdentifier() const override { return _identifier; }
    void addTracker(universal_sdk::BaseTracker&) override { _log.add(_kind + " add"); }
    void removeTracker(universal_sdk::BaseTracker&) override { _log.add(_kind + " remove"); }
    void setActiveTracker(universal_sdk::BaseTracker&) override { _log.add(_kind + " active"); }
    void resetActiveTracker(universal_sdk::BaseTracker&) override { _log.add(_kind + " inactive"); }

protected:
    // Logging goes through the log's own mutex, and callers invoke this before taking `_mutex`, so
    // the two locks are never held together.
    void log(const std::string& what) const { _log.add(_kind + " " + what); }
    // Protected so each derived module guards its scripted values with it.
    mutable std::mutex _mutex;

private:
    const std::string _identifier;
    const std::string _kind;
    ScriptedCallLog& _log;
};

class ScriptedImageStateModule : public ScriptedStateModule<ImageTrackingPluginModule> {
public:
    using ScriptedStateModule::ScriptedStateModule;
    // Replaces both the state and the view matrix under one lock, so a reader never sees one from
    // an old script and one from a new one.
    void script(universal_sdk::ImageState state, Matrix4 view) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _state = std::move(state);
        _view = view;
    }
    // Logs "image state" before answering; the view matrix getter below is not logged.
    universal_sdk::ImageState getTrackingState(ImageTracker&) const override {
        log("state");
        const std::lock_guard<std::mutex> lock(_mutex);
        return _state;
    }
    Matrix4 getViewMatrix() const override {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _view;
    }

private:
    universal_sdk::ImageState _state;
    Matrix4 _view;
};

class ScriptedObjectStateModule : public ScriptedStateModule<ObjectTrackingPluginModule> {
public:
    using ScriptedStateModule::ScriptedStateModule;
    // Same as the image module: state and view are swapped together under the lock.
    void script(universal_sdk::ObjectState state, Matrix4 view) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _state = std::move(state);
        _view = view;
    }
    // Logs "object state"; until scripted it returns a default-constructed ObjectState.
    universal_sdk::ObjectState getTrackingState(ObjectTracker&) const override {
        log("state");
        const std::lock_guard<std::mutex> lock(_mutex);
        return _state;
    }
    Matrix4 getViewMatrix() const override {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _view;
    }

private:
    universal_sdk::ObjectState _state;
    Matrix4 _view;
};

class ScriptedInstantStateModule : public ScriptedStateModule<InstantTrackingPluginModule> {
public:
    using ScriptedStateModule::ScriptedStateModule;
    // Instant tracking has two separately answered states, the one during initialization and the
    // one while tracking, set together here.
    void script(universal_sdk::InstantState initialization, universal_sdk::InstantState tracking) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _initialization = std::move(initialization);
        _tracking = std::move(tracking);
    }
    // Logs "instant initialization state", so a test can tell which of the two states the service
    // asked for.
    universal_sdk::InstantState getInitializationState() const override {
        log("initialization state");
        const std::lock_guard<std::mutex> lock(_mutex);
        return _initialization;
    }
    universal_sdk::InstantState getTrackingState() const override {
        log("tracking state");
        const std::lock_guard<std::mutex> lock(_mutex);
        return _tracking;
    }

private:
    universal_sdk::InstantState _initialization;
    universal_sdk::InstantState _tracking;
};

// Modules answer to the engine identifiers of the SDK's own trackers.
class ScriptedStatePlugin : public Plugin {
public:
    // The constants are public so tests can compare against the identifiers the service looks up.
    static constexpr const char* kImageIdentifier = "com.ovrix.paviskir_image_tracking_module";
    static constexpr const char* kObjectIdentifier = "com.ovrix.paviskir_object_tracking_module";
    static constexpr const char* kInstantIdentifier = "com.ovrix.paviskir_instant_tracking_module";

    // The modules are built and their raw pointers kept before ownership passes into the plug-in;
    // the pointers stay valid only while the plug-in lives.
    ScriptedStatePlugin(std::string identifier, ScriptedCallLog& log) : Plugin(std::move(identifier)) {
        auto imageModule = std::make_unique<ScriptedImageStateModule>(kImageIdentifier, "image", log);
        auto objectModule = std::make_unique<ScriptedObjectStateModule>(kObjectIdentifier, "object", log);
        auto instantModule = std::make_unique<ScriptedInstantStateModule>(kInstantIdentifier, "instant", log);
        image = imageModule.get();
        object = objectModule.get();
        instant = instantModule.get();
        setImageTrackingPluginModule(std::move(imageModule));
        setObjectTrackingPluginModule(std::move(objectModule));
        setInstantTrackingPluginModule(std::move(instantModule));
    }

    // Non-owning; the test scripts states through these.
    ScriptedImageStateModule* image;
    ScriptedObjectStateModule* object;
    ScriptedInstantStateModule* instant;
};

}  // namespace ovrix::sdk::test
