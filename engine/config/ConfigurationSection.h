#pragma once

#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationRange.h"
#include "engine/config/ConfigurationStore.h"

#include <cstddef>
#include <tuple>
#include <type_traits>

// A configuration section is made from one list of its keys, an X-macro with one row per key:
//
//     #define OVRIX_EXAMPLE_KEYS(KEY)
//         KEY(int, POINTS, 40, kAnyValue, (35, kKeep))
//         KEY(double, SIGMA, 1.5, kAnyValue, (kKeep, 4.0))
//
// (with a backslash ending each line), giving the key's type (bool, int, unsigned int, float or
// double), its name, its compiled-in default, the range of values the engine accepts
// (ConfigurationRange: clampedTo(low, high), refusedOutside(low, high) or kAnyValue), and, in
// parentheses, its value in each of the section's presets (override sets such as LowPower or
// ExternalPose, constants applied after the configured values), kKeep where a preset leaves the
// key as configured; a section without presets writes (). Row comments must be /* */ comments:
// a // comment would swallow the backslash and the next row.
//
// From the list, the section's header makes the record's fields, the preset structs and the
// stores:
//
//     class Example : public Configurable<Example> {
//     public:
//         struct LowPower { OVRIX_CONFIG_PRESET(OVRIX_EXAMPLE_KEYS, 0) };
//         struct ExternalPose { OVRIX_CONFIG_PRESET(OVRIX_EXAMPLE_KEYS, 1) };
//         explicit Example(bool lowPower);
//         OVRIX_EXAMPLE_KEYS(OVRIX_CONFIG_FIELD)
//     };
//     OVRIX_CONFIG_STORES(Example, OVRIX_EXAMPLE_KEYS)
//
// and its source file the hook (writer, reader, resetter) and the copy into a record:
//
//     OVRIX_CONFIG_DEFINITIONS(Example, "Example", OVRIX_EXAMPLE_KEYS)
//     Example::Example(bool lowPower) {
//         ConfigurationStore::Current<Example>::copyTo(*this);
//         if (lowPower) {
//             LowPower::applyTo(*this);
//         }
//     }
//
// The stores are inline and constant-initialised, so a record built by another unit's static
// initialiser already sees every key's default.

namespace keldra {

// A preset's entry for a key that the preset leaves as configured.
struct ConfigurationKeep {};
inline constexpr ConfigurationKeep kKeep{};

template <typename T, typename Preset>
void applyConfigurationPreset(T& field, Preset preset) {
    field = static_cast<T>(preset);
}

template <typename T>
void applyConfigurationPreset(T&, ConfigurationKeep) {}

// Whether a compiled-in value lies in its key's range (bools and kKeep always do).
template <typename T>
constexpr bool configurationAccepts(const ConfigurationRange& range, T value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, ConfigurationKeep>) {
        return true;
    } else {
        return range.accepts(static_cast<double>(value));
    }
}

template <typename... Presets>
constexpr bool configurationAcceptsAll(const ConfigurationRange& range, const std::tuple<Presets...>& presets) {
    return std::apply([&range](const auto&... value) { return (configurationAccepts(range, value) && ...); }, presets);
}

}  // namespace keldra

// Row callbacks. Each takes a whole row; the names they use resolve where they are expanded.

// The record's field.
#define OVRIX_CONFIG_FIELD(type, name, defaultValue, range, presets) type name;

// The key's parameter, in ConfigurationStore::Defaults<Section>.
#define OVRIX_CONFIG_PARAMETER(type, name, defaultValue, range, presets) \
    static inline ConfigurationParameter<type> name{defaultValue, #name};

// The key's effective value, in ConfigurationStore::Current<Section>.
#define OVRIX_CONFIG_CURRENT(type, name, defaultValue, range, presets) static inline type name = defaultValue;

// The key's entry in the hook, in the scope of ConfigurationStore::Defaults<Section>.
#define OVRIX_CONFIG_HOOK_KEY(type, name, defaultValue, range, presets) {name, Values::name},

// The copy of the key's effective value into `record`, checked against the key's range, in
// ConfigurationStore::Current<Section>::copyTo (whose `section` is the section's name).
#define OVRIX_CONFIG_COPY_KEY(type, name, defaultValue, range, presets) \
    record.name = (range).checked<type>(name, defaultValue, section, #name);

// The compile-time check that the key's default and presets lie in its range.
#define OVRIX_CONFIG_RANGE_CHECK(type, name, defaultValue, range, presets)                                \
    static_assert(::keldra::configurationAccepts<type>(range, defaultValue), #name ": default out of range"); \
    static_assert(::keldra::configurationAcceptsAll(range, std::make_tuple presets), #name ": preset out of range");

// The key's value in a preset, in the preset struct (its column is kPresetColumn).
#define OVRIX_CONFIG_PRESET_MEMBER(type, name, defaultValue, range, presets) \
    static constexpr auto name = std::get<kPresetColumn>(std::make_tuple presets);

// The preset's value applied to `record`, in the preset struct.
#define OVRIX_CONFIG_PRESET_APPLY(type, name, defaultValue, range, presets) \
    ::keldra::applyConfigurationPreset(record.name, name);

// The body of a preset struct: column `column` of the list's presets, and applyTo(record), which
// puts the preset's values into a record and leaves its kKeep keys as they are.
#define OVRIX_CONFIG_PRESET(KEYS, column)                        \
    static constexpr std::size_t kPresetColumn = column;         \
    KEYS(OVRIX_CONFIG_PRESET_MEMBER)                             \
    template <typename Record>                                   \
    static void applyTo(Record& record) {                        \
        KEYS(OVRIX_CONFIG_PRESET_APPLY)                          \
    }

// The section's stores, at namespace keldra scope after the section's class: every key's
// parameter and the hook in Defaults<Section>, every key's effective value and copyTo(record) in
// Current<Section>. copyTo refreshes the effective values and copies them into a record under
// the store's lock, so that a load on another thread is never seen half-way.
#define OVRIX_CONFIG_STORES(Section, KEYS)                       \
    template <>                                                  \
    struct ConfigurationStore::Current<Section> {                \
        KEYS(OVRIX_CONFIG_CURRENT)                               \
        static void copyTo(Section& record);                     \
    };                                                           \
    template <>                                                  \
    struct ConfigurationStore::Defaults<Section> {               \
        using Values = ConfigurationStore::Current<Section>;     \
        KEYS(OVRIX_CONFIG_PARAMETER)                             \
        static ConfigurationHook _hook;                          \
        static void reset() { _hook.reset(); }                   \
    };

// The section's hook, registered when the unit is loaded, and its copy into a record, which
// checks every value against its key's range; at namespace keldra scope in the section's source
// file. Each key's default and presets are checked against its range at compile time.
#define OVRIX_CONFIG_DEFINITIONS(Section, sectionName, KEYS)                                        \
    ConfigurationHook ConfigurationStore::Defaults<Section>::_hook(sectionName,                     \
                                                                   {KEYS(OVRIX_CONFIG_HOOK_KEY)}); \
    void ConfigurationStore::Current<Section>::copyTo(Section& record) {                            \
        ConfigurationStore::Lock lock;                                                              \
        ConfigurationStore::Defaults<Section>::_hook.refresh();                                     \
        const char* const section = sectionName;                                                    \
        KEYS(OVRIX_CONFIG_COPY_KEY)                                                                 \
    }                                                                                               \
    KEYS(OVRIX_CONFIG_RANGE_CHECK)
