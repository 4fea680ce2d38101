#pragma once

// The engine's recognition passes, run on the worker pool as the SDK runs them, paced the way an
// app at 30 frames a second sees them on a device fast enough to end each pass within a frame.
//
// How the asynchronous engine hands a frame over: the camera frame's delivery keeps it as the
// newest frame and, when a pass is due, queues one on the pool's single recognition worker; the
// pass starts on whatever frame is newest then, and the targets it recognises wait for the next
// update tick, whose tracker then first runs on that tick's frame. In an app the pass starts as
// the frame arrives and runs beside that frame's tick, so what it finds is tracked from the next
// frame on: by then a moving picture has moved by a frame. A host that pushed frames and ticked
// without more would leave it to thread timing whether a pass ends before or after a tick.
//
// The pacer fixes it the way the fast device has it: before a frame's delivery the host holds
// the recognition worker (a task of the pacer's own occupies it), so the pass that delivery
// queues cannot start; after the frame's tick it lets the worker go and waits until the pass has
// ended. Each pass thus runs on the frame it was queued for, after that frame's tick, and what
// it recognised meets the next tick, however the threads are scheduled.
//
// For one host thread; the SDK's own threads are not touched.

#include <future>

namespace ovrix::test {

class RecognitionPacer {
public:
    RecognitionPacer() = default;
    // Lets a held worker go.
    ~RecognitionPacer();
    RecognitionPacer(const RecognitionPacer&) = delete;
    RecognitionPacer& operator=(const RecognitionPacer&) = delete;

    // Occupies the recognition worker, once any pass queued or running has ended, and returns
    // when it is held: a pass queued from now on waits.
    void hold();
    // Lets the worker go (when held) and returns once no recognition pass is queued or running.
    void settle();

private:
    std::promise<void> _release;
    bool _held = false;
};

}  // namespace ovrix::test
