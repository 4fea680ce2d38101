#pragma once

// What the host programs share: their arguments, the pictures they track (read, or made when
// none are given), and the tally of a run's frames with its lines on standard output and its
// summary.

#include "tests/scene/GreyImage.h"
#include "tests/scene/SceneGeometry.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::example {

struct HostOptions {
    std::string target;
    std::string background;
    std::string output = "host-output";
    bool help = false;
};

// The arguments parsed and the output directory made: -1 when the host goes on, else the code it
// exits with (2 for bad arguments, with `usage` on standard error; 0 after printing `usage` for
// --help; 1 when the directory cannot be made).
int prepareHost(int argc, char** argv, const char* program, const char* usage, HostOptions& options);

struct HostPictures {
    // The target's file (absolute) and its name, the file's stem.
    std::string targetFile;
    std::string name;
    test::GreyImage target;
    test::GreyImage backdrop;
};

// The pictures of `options`, or the host's own (the target written to the output directory);
// false, with the reason on standard error, when one cannot be read or written.
bool loadHostPictures(const HostOptions& options, HostPictures& pictures);

// "<directory>/frame-NNN.png".
std::string frameFileName(const std::string& directory, int frame);

// Counts what each frame reported and prints a line per recognition and loss, one for every
// 30th tracked frame with the outline's corner error, and a progress line every 50 frames.
class HostTally {
public:
    HostTally(std::string name, std::size_t frames) : _name(std::move(name)), _frames(frames) {}

    // Frame `frame`'s reports; `reported` and `truth` are the outline's corners.
    void count(int frame, bool recognized, bool tracked, bool lost, const std::array<test::Point2, 4>& reported,
               const std::array<test::Point2, 4>& truth, double milliseconds);
    // The progress line, after every 50th frame.
    void progress(int frame) const;

    int recognized() const { return _recognized; }
    // Frames, events, median and largest corner error, milliseconds per frame: a line each.
    std::string summary() const;

private:
    std::string _name;
    std::size_t _frames;
    std::vector<double> _errors;
    std::vector<double> _milliseconds;
    int _recognized = 0;
    int _tracked = 0;
    int _lost = 0;
};

}  // namespace ovrix::example
