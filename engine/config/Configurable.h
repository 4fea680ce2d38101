#pragma once

#include "engine/config/ConfigurationStore.h"

namespace keldra {

// Base of the larger configuration sections: constructing it refreshes the section's current
// values (each key's replacement value when set, its compiled-in default otherwise). The
// section's own constructor then copies them into its fields while holding a
// ConfigurationStore::Lock, so that a load on another thread is never seen half-way, and
// applies its mode override tables last.
template <typename X, bool Flag = false>
class Configurable {
protected:
    Configurable() { ConfigurationStore::Defaults<X>::_hook.refresh(); }
};

}  // namespace keldra
