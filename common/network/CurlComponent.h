#pragma once

#include "common/network/NetworkRequest.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// libcurl's handle types, declared here so that this header does not pull in <curl/curl.h>.
typedef void CURL;
struct curl_slist;
struct curl_mime;

namespace ovrix::common_code {

// One libcurl easy handle that performs NetworkRequests synchronously on the calling thread
// and hands body bytes, header lines and progress to its owner's functions. Peer and host
// verification are always on. Used by one thread at a time.
class CurlComponent {
public:
    class CurlExecutionDuration {
    public:
        CurlExecutionDuration(double total, double connection, double startTransfer);
        double getTotalDuration() const { return _total; }
        double getConnectionDuration() const { return _connection; }
        double getStartTransferDuration() const { return _startTransfer; }

    private:
        double _total;
        double _connection;
        double _startTransfer;
    };

    using DataFunction = std::function<size_t(char* data, size_t size, size_t count)>;
    // Returning non-zero stops the transfer.
    using ProgressFunction =
        std::function<int(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow)>;

    // `request` may be empty (set one before preparing a transfer).
    CurlComponent(std::shared_ptr<NetworkRequest> request, DataFunction write, DataFunction header,
                  ProgressFunction progress);
    ~CurlComponent();
    CurlComponent(const CurlComponent&) = delete;
    CurlComponent& operator=(const CurlComponent&) = delete;

    void setRequest(std::shared_ptr<NetworkRequest> request);

    // Sets the per-request options; called once before each execute().
    void prepareExecution();
    void prepareGet();
    void preparePost();
    // Two or more body parts go out as "multipart/form-data": each part is named by its
    // Content-Description (else "part-<index>") and typed by its Content-Type; its other
    // fields become the part's header lines.
    void prepareMultipartFormPost();

    // Runs the transfer to its end and returns libcurl's result code (0: a response arrived,
    // whatever its HTTP status). `responseCode` receives the HTTP status, 0 when none arrived.
    int execute(long* responseCode);

    // Frees the header list and any form of the last request; `resetHandle` also resets the
    // handle to libcurl's defaults, fixed options included.
    void reset(bool resetHandle);

    // libcurl's text for the last failure; empty when it wrote none.
    std::string getErrorMessage() const;
    CurlExecutionDuration getExecutionDurationInformation() const;

    CURL* getCurlHandle() const { return _handle; }
    curl_slist* getHeaderListHandle() const { return _headerList; }

    size_t writeCallback(char* data, size_t size, size_t count);
    size_t headerCallback(char* data, size_t size, size_t count);
    int progressCallback(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);

    static size_t staticWriteCallback(char* data, size_t size, size_t count, void* component);
    static size_t staticHeaderCallback(char* data, size_t size, size_t count, void* component);
    static int staticProgressCallback(void* component, double downloadTotal, double downloadNow,
                                      double uploadTotal, double uploadNow);

    // libcurl's error-buffer size.
    static constexpr size_t kErrorBufferSize = 256;

private:
    void setFixedOptions();
    void setTrustStore();
    // The request's stall limit, schemes and body limit.
    void setTransferLimits();
    void appendHeaderLine(const std::string& line);
    // `rawPost`: a POST whose body goes out as it is, which sends no Content-Type of libcurl's
    // own and no "Expect".
    void buildHeaderList(bool rawPost);

    std::shared_ptr<NetworkRequest> _request;
    CURL* _handle;
    curl_slist* _headerList = nullptr;
    char _errorBuffer[kErrorBufferSize] = {};
    DataFunction _write;
    DataFunction _header;
    ProgressFunction _progress;
    curl_mime* _form = nullptr;
    // The handle's own trust store, put back for requests that do not name a file of their own.
    std::string _defaultCertificatesFile;
    std::string _defaultCertificatesPath;
    // The current request's limit (0: none) and the body bytes it has received.
    size_t _maximumBodySize = 0;
    size_t _receivedBodySize = 0;
};

}  // namespace ovrix::common_code
