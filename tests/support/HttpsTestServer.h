#pragma once

#include "common/network/NetworkRequest.h"
#include "tests/support/ServerProcess.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::test {

// The HTTPS test server (https_test_server.py, which lists its routes) as a child process on
// 127.0.0.1, with a throw-away certificate authority that the test process's servers share
// (serverCertificateDirectory()). Started by the constructor, stopped by the destructor. Peers
// are verified as always: requests name caFile() as their trust store.
class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool isRunning() const { return _process.isRunning() && _port != 0; }
    // https://127.0.0.1:<port><path>, served with a certificate that caFile() vouches for.
    std::string url(const std::string& path) const;
    // The same routes, served with a certificate of another authority.
    std::string untrustedUrl(const std::string& path) const;
    const std::string& caFile() const { return _caFile; }

    // A request for any URL that trusts caFile(), or the system's trust store when
    // `trustTestAuthority` is false. Its connect timeout (TLS handshake included) is generous:
    // on a loaded machine a handshake can take far longer than the 2-second default.
    std::shared_ptr<common_code::NetworkRequest> requestFor(const std::string& url,
                                                            bool trustTestAuthority = true) const;
    // requestFor(url(path)) with the given method, header fields and body parts.
    std::shared_ptr<common_code::NetworkRequest> request(
        const std::string& path, common_code::NetworkRequest::HTTPMethod method = common_code::NetworkRequest::GET,
        std::shared_ptr<common_code::NetworkRequest::HeaderFields> headerFields = nullptr,
        std::shared_ptr<std::vector<common_code::BodyPart>> bodyParts = nullptr) const;

    // Blocks until the server has begun to answer `count` requests (in total since it started)
    // for `method` and `path`; false when that does not happen within a minute.
    bool waitForRequests(const std::string& method, const std::string& path, int count);
    // Requests begun so far for `method` and `path` (as reported up to the last wait).
    int requestCount(const std::string& method, const std::string& path) const;

    // Lets the replies of "/hold/<name>" send their second half.
    void release(const std::string& name);
    // Blocks until a client has gone away from a waiting "/hold/..." or "/stall" reply for
    // `path` (`count` times in total); false when that does not happen within a minute.
    bool waitForAbort(const std::string& path, int count = 1);

private:
    // Reads the server's output, counting what it reports, until `counts[key]` reaches `count`.
    bool waitForCount(std::map<std::string, int>& counts, const std::string& key, int count);

    std::string _dir;
    std::string _caFile;
    ServerProcess _process;
    int _port = 0;
    int _untrustedPort = 0;
    std::map<std::string, int> _requests;
    std::map<std::string, int> _aborts;
};

}  // namespace ovrix::test
