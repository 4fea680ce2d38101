#pragma once

#include "sdk/runtime/resources/ResourceManager.h"
#include "tests/sdk/runtime/resources/support/ResourceAnswers.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>

namespace ovrix::universal_sdk::test {

// A resource manager over a test directory and a settable clock; tests that transfer start
// the HTTPS test server first, and the manager then trusts its authority.
class ResourceManagerFixture : public testing::Test {
protected:
    void startServer(std::chrono::seconds stallTimeout = std::chrono::seconds(30)) {
        _server = std::make_unique<ovrix::test::HttpsTestServer>();
        ASSERT_TRUE(_server->isRunning());
        _stallTimeout = stallTimeout;
    }

    ResourceManagerOptions options() {
        ResourceManagerOptions options;
        options.clock = _clock.function();
        if (_server) {
            options.trustedCertificatesFile = _server->caFile();
        }
        options.stallTimeout = _stallTimeout;
        return options;
    }

    ResourceManager& manager() {
        if (!_manager) {
            _manager = std::make_unique<ResourceManager>(_worker, options());
        }
        return *_manager;
    }

    // A requestor that lives until the manager has gone, so no answer can reach a dead one.
    RecordingRequestor& requestor(const std::string& tag) {
        _requestors.push_back(std::make_unique<RecordingRequestor>(_log, tag));
        return *_requestors.back();
    }

    // Sends one more request through the manager (queued behind everything asked so far) and
    // waits for it, so that the server's request counts then include every earlier request.
    void syncWithServer() {
        manager().newRequest(url("/status/204"), nullptr, _syncRequestor, 0);
        ++_syncs;
        ASSERT_TRUE(_syncLog.waitFor(static_cast<size_t>(_syncs)));
        ASSERT_TRUE(_server->waitForRequests("GET", "/status/204", _syncs));
    }

    ovrix::test::HttpsTestServer& server() { return *_server; }
    std::string url(const std::string& path) const { return _server->url(path); }

    // Waits for `count` answers in total and returns them all.
    std::vector<Answer> answersAfter(size_t count) {
        EXPECT_TRUE(_log.waitFor(count)) << "only " << _log.size() << " answers";
        return _log.answers();
    }

    ovrix::test::TempDir _dir;
    FakeClock _clock;
    FakeWorker _worker{_dir.file("cache")};
    AnswerLog _log;
    std::chrono::seconds _stallTimeout{30};
    std::list<std::unique_ptr<RecordingRequestor>> _requestors;
    AnswerLog _syncLog;
    RecordingRequestor _syncRequestor{_syncLog, "sync"};
    int _syncs = 0;
    // Declared before the manager, so that the manager goes first.
    std::unique_ptr<ovrix::test::HttpsTestServer> _server;
    std::unique_ptr<ResourceManager> _manager;
};

}  // namespace ovrix::universal_sdk::test
