#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace ovrix::test {

namespace {

std::map<std::string, ChildWork::Main>& registry() {
    static std::map<std::string, ChildWork::Main> works;
    return works;
}

}  // namespace

ChildWork::ChildWork(const char* name, Main main) {
    registry()[name] = main;
}

int runChildWork(const std::string& name) {
    const auto work = registry().find(name);
    return work == registry().end() ? 2 : work->second();
}

int runInChildProcess(const std::string& name, const std::vector<std::string>& environment,
                      std::chrono::seconds limit) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    entries.push_back("OVRIX_TEST_CHILD=" + name);
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries) {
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
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child process for " << name << " ran past " << limit.count() << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ovrix::test
