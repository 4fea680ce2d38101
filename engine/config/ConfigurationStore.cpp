/*
 * Holds the lists that every section's hook fills, the store-wide recursive lock, and the loading
 * of a configuration file. A load parses the JSON and requires a "Version" member. It then reads
 * the whole file into a trial composite shaped like the current configuration. Only if that read
 * succeeds does it reset every section, mark the store unhidden and apply the trial. Because the
 * mutex is recursive, load can call reset and unhide while already holding Lock.
 */
#include "engine/config/ConfigurationStore.h"

#include "engine/config/ConfigurationRange.h"

#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <iterator>

namespace keldra {

namespace {

// A function-local static, so the mutex exists on first use even when another unit's static
// initialiser registers a hook before this unit is initialised.
std::recursive_mutex& storeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

ConfigurationContainer ConfigurationStore::_instance;
bool ConfigurationStore::_unhidden = false;

namespace globalConfig {

std::vector<ConfigurationStore::Writer>& writers() {
    static std::vector<ConfigurationStore::Writer> list;
    return list;
}

std::vector<ConfigurationStore::Reader>& readers() {
    static std::vector<ConfigurationStore::Reader> list;
    return list;
}

std::vector<ConfigurationStore::Resetter>& resetters() {
    static std::vector<ConfigurationStore::Resetter> list;
    return list;
}

}  // namespace globalConfig

ConfigurationStore::Lock::Lock() : _guard(storeMutex()) {}

// All three pushes happen under one lock, so entry i of each list stays the same section's even
// when two threads register at once.
void ConfigurationStore::registerHook(Writer writer, Reader reader, Resetter resetter) {
    Lock lock;
    globalConfig::writers().push_back(std::move(writer));
    globalConfig::readers().push_back(std::move(reader));
    globalConfig::resetters().push_back(std::move(resetter));
}

Serializable& ConfigurationStore::currentConfig() {
    return _instance;
}

void ConfigurationStore::reset() {
    Lock lock;
    for (const auto& resetter : globalConfig::resetters()) {
        resetter();
    }
    ConfigurationRange::forgetWarnings();
    _unhidden = false;
}

void ConfigurationStore::unhide() {
    Lock lock;
    _unhidden = true;
}

bool ConfigurationStore::isUnhidden() {
    Lock lock;
    return _unhidden;
}

bool ConfigurationStore::loadConfiguration(std::istream& json, std::string& error) {
    switch (load(json)) {
    case LoadOutcome::Loaded:
        error.clear();
        return true;
    case LoadOutcome::NotJson:
        error = "The tracker configuration is not valid JSON.";
        return false;
    case LoadOutcome::NoVersion:
        error = "The tracker configuration has no \"Version\" member.";
        return false;
    case LoadOutcome::WrongType:
        break;
    }
    error = "A value of the tracker configuration does not convert to its key's type.";
    return false;
}

ConfigurationStore::LoadOutcome ConfigurationStore::load(std::istream& json) {
    Lock lock;
    JsonInputStream stream(json);
    if (!stream.good()) {
        return LoadOutcome::NotJson;
    }
    if (!stream.hasMember("Version")) {
        return LoadOutcome::NoVersion;
    }
    // A trial read first: the store changes only once the whole file is known to convert.
    Variant trial = Variant::makeComposite();
    SerializerCache templates;
    templates.disable();
    // Filling the trial from _instance first gives the read every section's keys with their types;
    // a stream that is no longer good after the read is reported as WrongType.
    _instance.toCompositeData(trial.asComposite(), templates);
    stream.readObject(trial);
    if (!stream.good()) {
        return LoadOutcome::WrongType;
    }
    // Only the keys the file names become set: the others keep their defaults and still read
    // as not set.
    Variant::CompositeMap& sections = trial.asComposite();
    for (auto& [section, keys] : sections) {
        if (keys.getType() != Variant::Composite) {
            continue;
        }
        Variant::CompositeMap& members = keys.asComposite();
        // erase returns the next position, so the loop advances either way: a section holding A, B
        // and C whose file group names only B keeps just B.
        for (auto member = members.begin(); member != members.end();) {
            member = stream.hasMember(section, member->first) ? std::next(member) : members.erase(member);
        }
    }
    // Reset comes before applying, so keys left out of the file go back to compiled-in defaults
    // instead of keeping an earlier load's values.
    reset();
    unhide();
    _instance.fromCompositeData(sections, templates);
    return LoadOutcome::Loaded;
}

}  // namespace keldra
