#pragma once

#include <functional>
#include <mutex>

namespace keldra {

class CachedMapInfo;

// The callback a mapper hands its map summary to after each refresh. The owning tracker may
// replace it from its own thread while the mapper's worker calls it, and the mapper's destructor
// clears it while a task may still be finishing: replacing, clearing and calling all take one
// mutex, so a replacement waits for a call in progress and no call follows a clear. The callback
// must not replace itself.
class MapInfoCallbackSlot {
public:
    using Callback = std::function<void(CachedMapInfo&)>;

    // Replaces the callback; an empty one clears it.
    void set(Callback callback);
    // Whether a callback is set.
    bool isSet();
    // Calls the callback (when set) with `info`, on the calling thread.
    void call(CachedMapInfo& info);

private:
    std::mutex _mutex;
    Callback _callback;
};

}  // namespace keldra
