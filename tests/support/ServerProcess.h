#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ovrix::test {

// A test server script of tests/support run by python3 as a child process, its standard input
// and output piped to the test, which talks to it line by line. Closing its input tells the
// script to stop.
class ServerProcess {
public:
    // Runs "python3 <script> --dir <directory>"; a failure to start fails the test.
    ServerProcess(const std::string& scriptName, const std::string& directory);
    // Stops it: closes its input, waits up to ten seconds (draining its output meanwhile, so it
    // never blocks on a full pipe) and kills it after that.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool isRunning() const { return _pid > 0; }
    // One line of its output without the line feed; false at its end or after `timeoutMs`.
    bool readLine(std::string& line, int timeoutMs);
    // One line (the line feed is added) to its input; false when it cannot be written.
    bool writeLine(const std::string& line);
    // The ports of its first line, "READY <port> ..." with `count` ports; empty (and the test
    // failed) when that line does not come within a minute or says something else.
    std::vector<int> waitForReady(size_t count);

private:
    pid_t _pid = -1;
    int _toServer = -1;
    int _fromServer = -1;
    std::string _pending;
};

// The owner-only directory where this process's test servers keep their certificate authorities,
// keys and certificates: the first server makes them, later ones use them (making them took more
// than half of a server's start). Removed when the process ends; made again should a test have
// removed it.
std::string serverCertificateDirectory();

}  // namespace ovrix::test
