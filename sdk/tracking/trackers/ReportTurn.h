#pragma once

#include <mutex>

namespace ovrix::universal_sdk {

// Lets a tracker's reports to its observer run one at a time, without anyone waiting while the
// observer runs. Two kinds of report take turns: the update tick's, which changes the tracker's
// known targets, and a disable's, which tells the observer that the known targets are lost.
//  - A disable during a report (from inside the observer, or from another thread) is not run
//    by its caller: the report that holds the turn runs it when it ends, from the known
//    targets themselves (takeWaitingDisable).
//  - A disable outside a report reports from copies of the known targets, because the update
//    thread may be reading what the last tick returned and only a tick changes the targets.
//    It marks them reported lost (markReportedLost) and the next tick forgets them without a
//    word.
//  - A tick that meets another thread's report skips its frame: it reports nothing and
//    changes nothing.
//
// Any thread; the turn's own lock is held for a few statements only.
class ReportTurn {
public:
    // A tick asks for the turn. False: a report runs and the tick skips its frame. True: the
    // tick holds the turn; `forget` tells whether the known targets were reported lost from
    // copies since the last tick.
    bool beginTick(bool& forget) {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_reporting) {
            return false;
        }
        _reporting = true;
        forget = _reportedLost;
        _reportedLost = false;
        return true;
    }

    // A disable asks for the turn. False: a report runs, and runs this disable when it ends.
    bool beginDisable() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_reporting) {
            ++_waitingDisables;
            return false;
        }
        _reporting = true;
        return true;
    }

    // With the turn held by a disable: marks the known targets reported lost from copies and
    // tells whether they already were (then there is nothing left to report).
    bool markReportedLost() {
        const std::lock_guard<std::mutex> lock(_mutex);
        const bool before = _reportedLost;
        _reportedLost = true;
        return before;
    }

    // The report that holds the turn has ended: true while a disable waits (one per call), and
    // the holder runs it; false gives up the turn.
    bool takeWaitingDisable() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_waitingDisables > 0) {
            --_waitingDisables;
            return true;
        }
        _reporting = false;
        return false;
    }

private:
    std::mutex _mutex;
    // Guarded by _mutex.
    bool _reporting = false;
    unsigned _waitingDisables = 0;
    bool _reportedLost = false;
};

}  // namespace ovrix::universal_sdk
