/*
 * Runs registered test work in a fresh copy of the test executable. ChildWork constructors fill a
 * name-keyed registry during static initialization, and runChildWork looks a name up in the child.
 * runInChildProcess starts the copy with OVRIX_TEST_CHILD naming the work, then waits for its exit
 * status.
 */
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace ovrix::test {

namespace {

std::map<std::string, ChildWork::Main>& registry() {
    // A function-local static, so it exists before the first namespace-scope ChildWork uses it,
    // whatever the order of static initialization across files.
    static std::map<std::string, ChildWork::Main> works;
    return works;
}

}  // namespace

ChildWork::ChildWork(const char* name, Main main) {
    // A second registration under the same name replaces the first.
    registry()[name] = main;
}

int runChildWork(const std::string& name) {
    const auto work = registry().find(name);
    return work == registry().end() ? 2 : work->second();
}

int runInChildProcess(const std::string& name, const std::vector<std::string>& environment,
                      std::chrono::seconds limit) {
    std::vector<std::string> added = environment;
    added.push_back("OVRIX_TEST_CHILD=" + name);
    // An added entry replaces this process's entry of the same name: the first of two would win.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string kept(*entry);
        // Example: with environment {"TZ=UTC"} and name "x", the child gets TZ=UTC and
        // OVRIX_TEST_CHILD=x, and this process's own TZ entry is left out.
        if (std::none_of(added.begin(), added.end(),
                         [&](const std::string& replacement) { return nameOf(replacement) == nameOf(kept); })) {
            entries.push_back(kept);
        }
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        // These pointers point into entries, which must outlive the spawn call.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};

    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start a child process for " << name;
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polled without blocking every 20 ms so the deadline can be checked; an interrupted wait
        // is retried.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            ADD_FAILURE() << "the child process for " << name << " ended by signal " << WTERMSIG(status);
            return -1;
        }
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "lost the child process for " << name;
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait after the kill reaps the child.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child process for " << name << " ran past " << limit.count() << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ovrix::test
