#pragma once

#include "sdk/runtime/resources/ResourceManagerOptions.h"
#include "sdk/runtime/resources/Thread.h"

#include <memory>

namespace ovrix::common_code {
class CurlComponent;
}

namespace ovrix::universal_sdk {

class Request;
class ResourceManagerImpl;

// The resource manager's one worker thread. It takes the queued requests one at a time, reads
// "file" URLs from disk and transfers every other accepted URL ("http", "https", "www") with
// one libcurl handle that it reuses (so connections to a host can be reused), fills the
// request with the bytes, the local path or the error, and hands it back to the manager.
//
// Transfers: peer and host verified; connect time-out 30 s and no limit on the whole transfer,
// but a transfer that receives nothing for the stall time-out fails; HTTP status 400 and above
// fails; redirects within http and https are followed, at most 5. A cancelled request is
// aborted at the transfer's next progress report (about once a second) and dropped.
//
// "file" URLs: "file:///path" and "file:/path" both name "/path" ("file://host/path" names
// "host/path"); a query is cut off and the rest percent-decoded. The file is read only when the
// request wants bytes; otherwise it only has to open.
class ResourceLoader : public Thread {
public:
    // Starts the thread at once, at the user-interactive quality-of-service class.
    ResourceLoader(ResourceManagerImpl* manager, const ResourceManagerOptions& options);
    // The manager has joined the thread before.
    ~ResourceLoader() override;

protected:
    // Until the manager hands out no more requests (it shuts down).
    void internalThreadEntry() override;

private:
    void setupHandle();
    void transfer(Request& request);
    void readLocalFile(Request& request);
    // Marks the request failed with the errno and the system's text for it, then the path.
    static void failLocal(Request& request, int error, const std::string& path);

    ResourceManagerImpl* const _manager;
    const ResourceManagerOptions _options;
    std::unique_ptr<common_code::CurlComponent> _curl;
    // The request in work; only the loader thread touches it.
    Request* _request = nullptr;
};

}  // namespace ovrix::universal_sdk
