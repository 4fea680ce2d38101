#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace ovrix::test {

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kRequestTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 10000;
constexpr std::chrono::seconds kConnectTimeout{60};

std::string scriptPath() {
    const char* sourceDir = std::getenv("OVRIX_SOURCE_DIR");
    if (sourceDir != nullptr && *sourceDir != '\0') {
        return std::string(sourceDir) + "/tests/support/https_test_server.py";
    }
    const std::string self = __FILE__;
    return self.substr(0, self.find_last_of('/')) + "/https_test_server.py";
}

std::string key(const std::string& method, const std::string& path) {
    return method + " " + path;
}

}  // namespace

HttpsTestServer::HttpsTestServer() : _caFile(_dir.file("ca.pem")) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes for the test server";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string script = scriptPath();
    std::vector<std::string> arguments = {"python3", script, "--dir", _dir.path()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    _toServer = input[1];
    _fromServer = output[0];
    if (spawned != 0) {
        _pid = -1;
        ADD_FAILURE() << "cannot start " << script;
        return;
    }
    std::string line;
    if (!readLine(line, kStartTimeoutMs)) {
        ADD_FAILURE() << "the test server did not start";
        return;
    }
    std::istringstream ready(line);
    std::string word;
    ready >> word >> _port >> _untrustedPort;
    if (word != "READY" || _port == 0 || _untrustedPort == 0) {
        ADD_FAILURE() << "unexpected first line from the test server: " << line;
        _port = 0;
    }
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

void HttpsTestServer::stop() {
    if (_toServer >= 0) {
        close(_toServer);  // end of input tells the server to stop
        _toServer = -1;
    }
    if (_pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            // Drain its output meanwhile so it can never block on a full pipe.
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

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_port) + path;
}

std::string HttpsTestServer::untrustedUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_untrustedPort) + path;
}

std::shared_ptr<common_code::NetworkRequest> HttpsTestServer::request(
    const std::string& path, common_code::NetworkRequest::HTTPMethod method,
    std::shared_ptr<common_code::NetworkRequest::HeaderFields> headerFields,
    std::shared_ptr<std::vector<common_code::BodyPart>> bodyParts) const {
    auto request = std::make_shared<common_code::NetworkRequest>(url(path), method, std::move(headerFields),
                                                                 std::move(bodyParts));
    request->setTrustedCertificatesFile(_caFile);
    request->setConnectTimeout(kConnectTimeout);
    return request;
}

std::shared_ptr<common_code::NetworkRequest> HttpsTestServer::requestFor(const std::string& url,
                                                                         bool trustTestAuthority) const {
    auto request =
        std::make_shared<common_code::NetworkRequest>(url, common_code::NetworkRequest::GET, nullptr, nullptr);
    if (trustTestAuthority) {
        request->setTrustedCertificatesFile(_caFile);
    }
    request->setConnectTimeout(kConnectTimeout);
    return request;
}

bool HttpsTestServer::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const size_t end = _pending.find('\n');
        if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (_fromServer < 0 || left.count() <= 0) {
            return false;
        }
        pollfd descriptor{_fromServer, POLLIN, 0};
        const int ready = poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t count = read(_fromServer, buffer, sizeof(buffer));
        if (count <= 0) {
            return false;
        }
        _pending.append(buffer, static_cast<size_t>(count));
    }
}

bool HttpsTestServer::waitForRequests(const std::string& method, const std::string& path, int count) {
    return waitForCount(_requests, key(method, path), count);
}

bool HttpsTestServer::waitForAbort(const std::string& path, int count) {
    return waitForCount(_aborts, path, count);
}

bool HttpsTestServer::waitForCount(std::map<std::string, int>& counts, const std::string& wanted, int count) {
    std::string line;
    while (counts[wanted] < count) {
        if (!readLine(line, kRequestTimeoutMs)) {
            return false;
        }
        if (line.rfind("REQUEST ", 0) == 0) {
            ++_requests[line.substr(8)];
        } else if (line.rfind("ABORTED ", 0) == 0) {
            ++_aborts[line.substr(8)];
        }
    }
    return true;
}

void HttpsTestServer::release(const std::string& name) {
    const std::string line = "RELEASE " + name + "\n";
    if (_toServer < 0 || write(_toServer, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "cannot tell the test server to release " << name;
    }
}

int HttpsTestServer::requestCount(const std::string& method, const std::string& path) const {
    auto it = _requests.find(key(method, path));
    return it != _requests.end() ? it->second : 0;
}

}  // namespace ovrix::test
