/*
 * Runs a python3 script as a child process whose standard input and output are pipes, and talks to
 * it one line at a time. Output bytes collect in _pending, so readLine can return exactly one line
 * per call even when a single read brings several lines or part of one. waitForReady takes the
 * ports from the child's first line. The destructor closes the child's input first, then drains
 * its output while waiting for it to exit, and kills it only after the timeout.
 */
#include "tests/support/ServerProcess.h"

#include "tests/support/Python3.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

extern char** environ;

namespace ovrix::test {

namespace {

constexpr int kStopTimeoutMs = 10000;
constexpr int kReadyTimeoutMs = 60000;

// OVRIX_SOURCE_DIR wins when it is set and not empty; otherwise the script is looked for beside
// this source file as __FILE__ names it, so "/src/tests/support/ServerProcess.cpp" gives
// "/src/tests/support/<name>".
std::string serverScriptPath(const std::string& name) {
    const char* sourceDir = std::getenv("OVRIX_SOURCE_DIR");
    if (sourceDir != nullptr && *sourceDir != '\0') {
        return std::string(sourceDir) + "/tests/support/" + name;
    }
    const std::string self = __FILE__;
    return self.substr(0, self.find_last_of('/')) + "/" + name;
}

}  // namespace

std::string serverCertificateDirectory() {
    // The mutex keeps concurrent first calls from each making a directory. Every call checks that
    // the directory still exists, and a removed one is replaced by a new, empty TempDir.
    static std::mutex mutex;
    static std::unique_ptr<TempDir> directory;
    const std::lock_guard<std::mutex> lock(mutex);
    std::error_code error;
    if (!directory || !std::filesystem::is_directory(directory->path(), error)) {
        directory = std::make_unique<TempDir>();
    }
    return directory->path();
}

ServerProcess::ServerProcess(const std::string& scriptName, const std::string& directory) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the child from inheriting any pipe end except the two dup2'd onto its stdin
    // and stdout. If the child inherited the write end of its own input, it would never see end of
    // input and would never stop.
    if (pipe2(input, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes for " << scriptName;
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        ADD_FAILURE() << "cannot make pipes for " << scriptName;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string script = serverScriptPath(scriptName);
    // argv points into the strings of arguments, so arguments must outlive the posix_spawnp call.
    std::vector<std::string> arguments = {python3Command(), script, "--dir", directory};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&_pid, python3Command(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only its own ends. Closing _toServer is then the child's end of input, and
    // a read of 0 bytes on _fromServer means the child closed its output.
    close(input[0]);
    close(output[1]);
    _toServer = input[1];
    _fromServer = output[0];
    // _pid is unspecified after a failed spawn and is reset so the destructor neither waits on it
    // nor kills it. The pipe ends are still stored so the destructor closes them.
    if (spawned != 0) {
        _pid = -1;
        ADD_FAILURE() << "cannot start " << script;
    }
}

ServerProcess::~ServerProcess() {
    if (_toServer >= 0) {
        close(_toServer);  // end of input tells the server to stop
        _toServer = -1;
    }
    if (_pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        int status = 0;
        pid_t done = 0;
        // Draining output lets a child that is blocked writing to a full pipe reach its exit. Each
        // pass waits at most 100 ms for output. A waitpid error (-1) also ends the loop, without a
        // kill.
        while ((done = waitpid(_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::string ignored;
            readLine(ignored, 100);
        }
        if (done == 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
        _pid = -1;
    }
    if (_fromServer >= 0) {
        close(_fromServer);
        _fromServer = -1;
    }
}

// A complete buffered line is returned first. Otherwise the loop polls, reads and appends until a
// line feed arrives. A final line with no line feed stays in _pending and is never returned.
bool ServerProcess::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const size_t end = _pending.find('\n');
        if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return true;
        }
        if (_fromServer < 0) {
            return false;
        }
        // Past the deadline the pipe is still looked at once, without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor{_fromServer, POLLIN, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(std::max<long long>(0, left.count())));
        // An interrupted poll retries against the same deadline, because the time left is
        // recomputed on each pass.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = read(_fromServer, buffer, sizeof(buffer));
        if (count <= 0) {
            return false;
        }
        _pending.append(buffer, static_cast<size_t>(count));
    }
}

// Loops over partial writes until the whole line, line feed included, is written. It returns false
// once the pipe is closed or a write fails.
bool ServerProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (_toServer >= 0 && written < text.size()) {
        const ssize_t count = write(_toServer, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return written == text.size();
}

std::vector<int> ServerProcess::waitForReady(size_t count) {
    if (!isRunning()) {
        return {};
    }
    std::string line;
    if (!readLine(line, kReadyTimeoutMs)) {
        ADD_FAILURE() << "the test server did not start";
        return {};
    }
    std::istringstream ready(line);
    std::string word;
    ready >> word;
    std::vector<int> ports;
    int port = 0;
    // With count 2, "READY 4431 4432" gives {4431, 4432}. Ports beyond count are ignored, and a
    // missing, non-numeric, zero or negative port stops the loop short, which fails the check
    // below.
    while (ports.size() < count && ready >> port && port > 0) {
        ports.push_back(port);
    }
    if (word != "READY" || ports.size() != count) {
        ADD_FAILURE() << "unexpected first line from the test server: " << line;
        return {};
    }
    return ports;
}

}  // namespace ovrix::test
