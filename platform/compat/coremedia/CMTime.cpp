#include "platform/compat/coremedia/CMTime.h"

#include <cmath>
#include <limits>

namespace {

// Rank of a time's kind in the order CMTimeCompare gives them.
int kindRank(const CMTime& time) {
    if (!CMTIME_IS_VALID(time)) {
        return 4;
    }
    if ((time.flags & kCMTimeFlags_Indefinite) != 0) {
        return 3;
    }
    if ((time.flags & kCMTimeFlags_PositiveInfinity) != 0) {
        return 2;
    }
    if ((time.flags & kCMTimeFlags_NegativeInfinity) != 0) {
        return 0;
    }
    // A time marked valid with a timescale that is not positive is no number: treat it as invalid.
    return time.timescale > 0 ? 1 : 4;
}

}  // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
    if (timescale <= 0) {
        return kCMTimeInvalid;
    }
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

int32_t CMTimeCompare(CMTime time1, CMTime time2) {
    const int rank1 = kindRank(time1);
    const int rank2 = kindRank(time2);
    if (rank1 != rank2) {
        return rank1 < rank2 ? -1 : 1;
    }
    if (rank1 != 1) {
        return 0;
    }
    // value1 / timescale1 against value2 / timescale2, exactly: both timescales are positive.
    const __int128 left = static_cast<__int128>(time1.value) * time2.timescale;
    const __int128 right = static_cast<__int128>(time2.value) * time1.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

double CMTimeGetSeconds(CMTime time) {
    switch (kindRank(time)) {
    case 0:
        return -std::numeric_limits<double>::infinity();
    case 1:
        return static_cast<double>(time.value) / time.timescale;
    case 2:
        return std::numeric_limits<double>::infinity();
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}
