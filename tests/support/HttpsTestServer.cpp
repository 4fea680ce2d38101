/*
 * Drives the HTTPS test server child process through ServerProcess. The constructor waits for it
 * to report two ports, the trusted one and the one with another authority's certificate, and the
 * URL and request builders use them. The server's output is read only inside waitForCount, which
 * tallies REQUEST and ABORTED reports into maps. requestCount reads those maps, so its figures are
 * as of the last wait.
 */
#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ovrix::test {

namespace {

constexpr int kRequestTimeoutMs = 60000;
constexpr std::chrono::seconds kConnectTimeout{60};

std::string key(const std::string& method, const std::string& path) {
    // Requests are keyed as "METHOD path", matching the text the server writes after "REQUEST ".
    return method + " " + path;
}

}  // namespace

HttpsTestServer::HttpsTestServer()
    : _dir(serverCertificateDirectory()), _caFile(_dir + "/ca.pem"), _process("https_test_server.py", _dir) {
    // A non-empty result is read as two ports; when it is empty both stay 0, which isRunning
    // treats as not running.
    const std::vector<int> ports = _process.waitForReady(2);
    if (!ports.empty()) {
        _port = ports[0];
        _untrustedPort = ports[1];
    }
}

HttpsTestServer::~HttpsTestServer() = default;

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
    // Names the test authority's file as the trust store, as requestFor does by default.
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

bool HttpsTestServer::waitForRequests(const std::string& method, const std::string& path, int count) {
    return waitForCount(_requests, key(method, path), count);
}

bool HttpsTestServer::waitForAbort(const std::string& path, int count) {
    // Aborts are keyed by path alone, with no method.
    return waitForCount(_aborts, path, count);
}

bool HttpsTestServer::waitForCount(std::map<std::string, int>& counts, const std::string& wanted, int count) {
    std::string line;
    // Every report read while waiting is tallied, even one for another key, so a later wait or
    // requestCount sees it; operator[] creates the wanted key at 0.
    while (counts[wanted] < count) {
        if (!_process.readLine(line, kRequestTimeoutMs)) {
            return false;
        }
        if (line.rfind("REQUEST ", 0) == 0) {
            // Eight characters strip the "REQUEST " or "ABORTED " prefix, leaving the key.
            ++_requests[line.substr(8)];
        } else if (line.rfind("ABORTED ", 0) == 0) {
            ++_aborts[line.substr(8)];
        }
    }
    return true;
}

void HttpsTestServer::release(const std::string& name) {
    if (!_process.writeLine("RELEASE " + name)) {
        ADD_FAILURE() << "cannot tell the test server to release " << name;
    }
}

int HttpsTestServer::requestCount(const std::string& method, const std::string& path) const {
    auto it = _requests.find(key(method, path));
    return it != _requests.end() ? it->second : 0;
}

}  // namespace ovrix::test
