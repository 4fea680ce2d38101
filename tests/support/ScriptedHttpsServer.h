#pragma once

#include "tests/support/ServerProcess.h"

#include <string>
#include <utility>
#include <vector>

namespace ovrix::test {

// An HTTPS server on 127.0.0.1 (scripted_https_server.py) whose replies the test sets per path,
// and which records every request it reads. Its certificate authority is the one the test
// process's servers share (serverCertificateDirectory()); requests trust caFile(). Started by the
// constructor, stopped by the destructor.
//
//     ScriptedHttpsServer server;
//     server.answer("/v1/thing", {200, "application/json", "{}"});
//     ... a client requests server.url("/v1/thing?x=1") ...
//     ASSERT_TRUE(server.waitForRequests(1));
//     EXPECT_EQ(server.requests()[0].header("X-Token"), "secret");
//
// Replies can also be held until the test answers them (answerHeld), stalled after their first
// byte or trickled one byte every 200 ms. Paths without a script are answered 404.
// All calls come from the test's thread.
class ScriptedHttpsServer {
public:
    struct Reply {
        long status = 200;
        // Empty: no Content-Type field.
        std::string contentType;
        std::string body;
    };

    struct Request {
        int id = 0;
        // The client's port: requests of one connection share it.
        int clientPort = 0;
        std::string method;
        // Path and query as sent.
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The field's value (names compared without case); "(absent)" when it was not sent.
        std::string header(const std::string& name) const;
        // The target without its query.
        std::string path() const;
    };

    ScriptedHttpsServer();
    ~ScriptedHttpsServer();
    ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
    ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

    bool isRunning() const { return _process.isRunning() && _port != 0; }
    // https://127.0.0.1:<port><target>.
    std::string url(const std::string& target) const;
    // The same host and certificate on another port.
    std::string secondUrl(const std::string& target) const;
    // A port whose certificate, from the same authority, names another host.
    std::string otherHostUrl(const std::string& target) const;
    const std::string& caFile() const { return _caFile; }

    // How the next requests for `path` are answered.
    void answer(const std::string& path, const Reply& reply);
    void hold(const std::string& path);
    void stall(const std::string& path);
    void trickle(const std::string& path);
    // Sends the reply of a held request.
    void answerHeld(int id, const Reply& reply);

    // Blocks until `count` requests in all have been read; false when that does not happen
    // within a minute.
    bool waitForRequests(size_t count);
    // Blocks until the client of request `id` has gone away from its held, stalled or trickled
    // reply; false when that does not happen within a minute.
    bool waitForAbort(int id);
    // The requests read so far, in order.
    const std::vector<Request>& requests() const { return _requests; }
    // Those of them for `path`.
    std::vector<Request> requestsFor(const std::string& path) const;
    // Reads what the server has reported so far without waiting.
    void poll();

private:
    void script(const std::string& path, const std::string& mode, const Reply& reply);
    // Sends a command and waits for its "OK", recording reports meanwhile.
    void command(const std::string& line);
    // Reads one line within `timeoutMs` and records it; false when none came.
    bool readReport(std::string& line, int timeoutMs);

    std::string _dir;
    std::string _caFile;
    ServerProcess _process;
    int _port = 0;
    int _secondPort = 0;
    int _otherHostPort = 0;
    std::vector<Request> _requests;
    std::vector<int> _aborted;
};

}  // namespace ovrix::test
