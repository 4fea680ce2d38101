#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cmp {

// The instruction sets the kernels' vector paths are built for. Each vectorised kernel picks the
// best one this machine runs on its first call; the scalar path is the reference every vector
// path reproduces bit for bit.
class VectorTargets {
public:
    // Built and runnable here, best first; the scalar fallback comes last.
    static std::vector<int64_t> available();
    static std::string name(int64_t target);

    // For tests: restricts the kernels to `target` (one of available()) while the object lives,
    // then returns to the machine's best. Not for use while kernels run on other threads.
    class Only {
    public:
        explicit Only(int64_t target);
        ~Only();
        Only(const Only&) = delete;
        Only& operator=(const Only&) = delete;
    };
};

}  // namespace cmp
