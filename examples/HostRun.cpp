/*
 * Parses the host programs' arguments, makes their output directory, reads or makes the target and
 * background pictures, and tallies each frame's tracking reports. A host calls prepareHost first
 * and goes on only when it returns -1. It then calls loadHostPictures, which may write the made
 * target into the directory prepareHost created. HostTally::count keeps corner errors and frame
 * times and prints event lines, progress prints a line every 50 frames, and summary reduces the
 * kept values to medians, a maximum and a mean.
 */
#include "examples/HostRun.h"

#include "tests/scene/SyntheticPictures.h"
#include "tests/scene/TargetOverlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>

namespace ovrix::example {

namespace {

// The picture at `path` in grey; an empty picture and a message on standard error when it
// cannot be read.
test::GreyImage readPicture(const std::string& what, const std::string& path) {
    test::GreyImage picture = test::loadGreyImage(path);
    // An empty picture stands for failure; loadHostPictures tests for it at its end, so the caller
    // sees false.
    if (picture.empty()) {
        std::cerr << "cannot read the " << what << " picture '" << path << "'\n";
    }
    return picture;
}

// False with `error` set for an unknown option or one without its value.
bool parseArguments(int argc, char** argv, HostOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        // Maps each option to the field its value fills, or to nullptr for anything else; a
        // repeated option overwrites the earlier value.
        std::string* value = argument == "--target"       ? &options.target
                             : argument == "--background" ? &options.background
                             : argument == "--output"     ? &options.output
                                                          : nullptr;
        if (value == nullptr) {
            error = "unknown argument '" + argument + "'";
            return false;
        }
        // The next argument must exist and be non-empty: "--output" given last yields "--output
        // needs a value".
        if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
            error = argument + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    return true;
}

}  // namespace

int prepareHost(int argc, char** argv, const char* program, const char* usage, HostOptions& options) {
    std::string error;
    if (!parseArguments(argc, argv, options, error)) {
        std::cerr << program << ": " << error << "\n" << usage;
        // Returns 2 for bad arguments and 1 for other failures; -1 means go on, so callers test
        // for a result of 0 or more.
        return 2;
    }
    // Tested only after the whole command line has parsed, so an unknown argument after --help
    // still exits with 2.
    if (options.help) {
        std::cout << usage;
        return EXIT_SUCCESS;
    }
    std::error_code made;
    // The error_code overload reports failure without throwing, and a directory that already
    // exists is not an error.
    std::filesystem::create_directories(options.output, made);
    if (made) {
        std::cerr << "cannot make the output directory '" << options.output << "': " << made.message() << "\n";
        return EXIT_FAILURE;
    }
    return -1;
}

bool loadHostPictures(const HostOptions& options, HostPictures& pictures) {
    if (options.target.empty()) {
        pictures.target = test::syntheticTarget();
        pictures.targetFile = std::filesystem::absolute(options.output + "/target.png").string();
        if (!test::AnnotatedImage(pictures.target).writePng(pictures.targetFile)) {
            std::cerr << "cannot write the target picture to '" << pictures.targetFile << "'\n";
            return false;
        }
    } else {
        pictures.target = readPicture("target", options.target);
        // A given target is only checked at the end, so targetFile is set even when the read
        // fails.
        pictures.targetFile = std::filesystem::absolute(options.target).string();
    }
    pictures.backdrop =
        options.background.empty() ? test::syntheticBackdrop() : readPicture("background", options.background);
    // A target file "/pics/cover.png" gives the name "cover"; the made target gives "target".
    pictures.name = std::filesystem::path(pictures.targetFile).stem().string();
    // The background is read even when the target failed, so both messages can appear before false
    // is returned.
    return !pictures.target.empty() && !pictures.backdrop.empty();
}

std::string frameFileName(const std::string& directory, int frame) {
    char name[32];
    // "%03d" pads to three digits, so frame 7 gives "frame-007.png" and frame 1234 gives
    // "frame-1234.png".
    std::snprintf(name, sizeof name, "frame-%03d.png", frame);
    return directory + "/" + name;
}

void HostTally::count(int frame, bool recognized, bool tracked, bool lost, const std::array<test::Point2, 4>& reported,
                      const std::array<test::Point2, 4>& truth, double milliseconds) {
    _milliseconds.push_back(milliseconds);
    double worst = 0.0;
    // Only recognized or tracked frames add errors, four per frame (one per corner); otherwise
    // worst stays 0.
    if (recognized || tracked) {
        for (const double d : test::cornerDistances(reported, truth)) {
            worst = std::max(worst, d);
            _errors.push_back(d);
        }
    }
    _recognized += recognized ? 1 : 0;
    _tracked += tracked ? 1 : 0;
    _lost += lost ? 1 : 0;
    if (recognized) {
        std::printf("frame %3d: recognized '%s', corner error up to %.1f px\n", frame, _name.c_str(), worst);
    } else if (tracked && frame % 30 == 0) {
        std::printf("frame %3d: tracked '%s', corner error up to %.1f px\n", frame, _name.c_str(), worst);
    }
    if (lost) {
        std::printf("frame %3d: lost '%s'\n", frame, _name.c_str());
    }
}

void HostTally::progress(int frame) const {
    // Uses frame + 1, so the line after frame index 49 reads "50 of 300" for a run of 300 frames.
    if ((frame + 1) % 50 == 0) {
        std::printf("progress: %d of %zu frames\n", frame + 1, _frames);
    }
}

std::string HostTally::summary() const {
    // The lambda takes its vector by value, so each median works on a copy and the const members
    // stay unchanged.
    const auto median = [](std::vector<double> values) { return test::quantile(std::move(values), 0.5); };
    const double maximum = _errors.empty() ? 0.0 : *std::max_element(_errors.begin(), _errors.end());
    const double mean = _milliseconds.empty() ? 0.0
                                              : std::accumulate(_milliseconds.begin(), _milliseconds.end(), 0.0) /
                                                    static_cast<double>(_milliseconds.size());
    char text[512];
    std::snprintf(text, sizeof text,
                  "frames: %zu\nrecognized: %d\ntracked: %d\nlost: %d\n"
                  "corner error median: %.2f px\ncorner error max: %.2f px\nms per frame: %.2f (median %.2f)\n",
                  _frames, _recognized, _tracked, _lost, median(_errors), maximum, mean, median(_milliseconds));
    return text;
}

}  // namespace ovrix::example
