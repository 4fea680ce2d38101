#pragma once

#include "engine/config/ConfigurationContainer.h"

#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Variant;
class SerializerCache;

namespace keldra {

// The registry of the engine's configuration sections. Each section registers itself from its
// own static initialiser (a ConfigurationHook), so the store needs no central list; the lists
// are made on first use and registration works from any unit in any order.
//
// Per section X, ConfigurationStore::Defaults<X> holds the keys' parameters (compiled-in
// default, replacement value, name, set flag) and the hook, and ConfigurationStore::Current<X>
// the effective values, refreshed whenever an X is constructed.
//
// Loads, section construction and direct writes of parameters may come from several threads:
// they all go through the store's lock (ConfigurationStore::Lock, recursive).
class ConfigurationStore {
public:
    using Writer = std::function<void(std::map<std::string, Variant>&, SerializerCache&)>;
    using Reader = std::function<void(std::map<std::string, Variant>&, SerializerCache&)>;
    using Resetter = std::function<void()>;

    template <typename X>
    struct Defaults;
    template <typename X>
    struct Current;

    // Holds the store's lock for its lifetime.
    class Lock {
    public:
        Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> _guard;
    };

    static void registerHook(Writer writer, Reader reader, Resetter resetter);

    // Every section at once, as the record a configuration file is read into.
    static Serializable& currentConfig();

    // Every key of every section loses its replacement value; sections constructed afterwards
    // use the compiled-in defaults.
    static void reset();
    static void unhide();
    static bool isUnhidden();

    // Loads a tracker configuration file: JSON with a top-level "Version" member and one
    // group per section, named after it. Every section starts from its compiled-in defaults,
    // then each key the file names takes the file's value and is marked set (the others are
    // not); sections constructed afterwards see the result. A file that is not JSON, lacks "Version", or holds a value that does not
    // convert to its key's type changes nothing: false, with the reason in `error`.
    static bool loadConfiguration(std::istream& json, std::string& error);

    // Why a configuration file was taken or refused.
    enum class LoadOutcome {
        Loaded,
        NotJson,    // the text does not parse as JSON
        NoVersion,  // the top level has no "Version" member
        WrongType,  // a value does not convert to its key's type
    };
    // loadConfiguration, telling the outcome.
    static LoadOutcome load(std::istream& json);

    static ConfigurationContainer _instance;

private:
    static bool _unhidden;
};

// The registration lists, entry i of each belonging to the same section.
namespace globalConfig {
std::vector<ConfigurationStore::Writer>& writers();
std::vector<ConfigurationStore::Reader>& readers();
std::vector<ConfigurationStore::Resetter>& resetters();
}  // namespace globalConfig

}  // namespace keldra
