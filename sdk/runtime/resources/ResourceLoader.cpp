/*
 * Runs the resource manager's loader thread: it takes requests one at a time, reads a file URL
 * from disk or sends any other URL through one reused libcurl component, records the outcome on
 * the Request and hands it back with requestFinished, or with removeRequest when it was cancelled.
 * The component's body, header and progress callbacks all go through _request, the request being
 * worked on.
 */
#include "sdk/runtime/resources/ResourceLoader.h"

#include "common/network/CurlComponent.h"
#include "common/network/NetworkRequest.h"
#include "sdk/runtime/resources/Request.h"
#include "sdk/runtime/resources/ResourceManagerImpl.h"
#include "sdk/runtime/support/DeferredRelease.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace ovrix::universal_sdk {

namespace {

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr long kMaxRedirects = 5;

std::string systemMessage(int error) {
    char buffer[256];
    // The GNU form: answers either the buffer or a static text.
    return strerror_r(error, buffer, sizeof(buffer));
}

// The path named by a "file" URL, before percent-decoding.
std::string encodedPath(const std::string& url) {
    std::string path = url.substr(url.find(':') + 1);
    if (path.compare(0, 2, "//") == 0) {
        path.erase(0, 2);
    }
    const size_t query = path.rfind('?');
    if (query != std::string::npos) {
        path.resize(query);
    }
    return path;
}

// Reads the whole file into `data`; 0 or an errno value.
int readAll(int fd, std::vector<unsigned char>& data) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    // Only a regular file has an end to read to (a device may never end).
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    try {
        data.clear();
        data.reserve(static_cast<size_t>(st.st_size));
        unsigned char buffer[65536];
        while (true) {
            const ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return errno;
            }
            if (count == 0) {
                return 0;
            }
            data.insert(data.end(), buffer, buffer + count);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

}  // namespace

ResourceLoader::ResourceLoader(ResourceManagerImpl* manager, const ResourceManagerOptions& options)
    : _manager(manager), _options(options) {
    // The callbacks dereference _request, which is set only while the thread works on a request; a
    // nonzero progress answer makes libcurl abort.
    _curl = std::make_unique<common_code::CurlComponent>(
        nullptr, [this](char* bytes, size_t size, size_t count) { return _request->writeData(bytes, size, count); },
        [this](char* bytes, size_t size, size_t count) { return _request->writeHeader(bytes, size, count); },
        [this](double, double, double, double) { return _request->cancelled ? 1 : 0; });
    // The handle is set up before the thread starts, so the first transfer already sees these
    // options.
    setupHandle();
    startInternalThread(QOS_CLASS_USER_INTERACTIVE);
}

ResourceLoader::~ResourceLoader() = default;

void ResourceLoader::setupHandle() {
    // The component sets what every transfer shares (authentication, no signals, empty user
    // agent, peer and host verification, callbacks); these are the loader's own.
    CURL* handle = _curl->getCurlHandle();
    // HTTP answers of 400 and above fail the transfer instead of being stored as the body.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void ResourceLoader::internalThreadEntry() {
    while (isRunning()) {
        Request* request = _manager->nextRequest();
        // A null answer from the manager ends the loop and stops the thread.
        if (request == nullptr) {
            stop();
            break;
        }
        // What the answers given on this thread release waits until the request is done; the SDK
        // object, whose destruction joins this thread, goes on a thread of its own.
        const DeferredRelease::Scope scope(DeferredRelease::Scope::Thread::Worker);
        _request = request;
        // Any URL starting with the four characters file is read locally; every other one goes to
        // libcurl.
        if (request->url.compare(0, 4, "file") == 0) {
            readLocalFile(*request);
        } else {
            transfer(*request);
        }
        _request = nullptr;
    }
}

void ResourceLoader::transfer(Request& request) {
    auto networkRequest =
        std::make_shared<common_code::NetworkRequest>(request.url, common_code::NetworkRequest::GET, nullptr, nullptr);
    networkRequest->setConnectTimeout(kConnectTimeout);
    networkRequest->setTimeout(std::chrono::seconds(0));
    networkRequest->setStallTimeout(_options.stallTimeout);
    networkRequest->setTrustedCertificatesFile(_options.trustedCertificatesFile);
    _curl->setRequest(networkRequest);
    _curl->prepareExecution();
    const int result = _curl->execute(nullptr);
    // The message is taken before the component is reset for the next request.
    const std::string message = _curl->getErrorMessage();
    _curl->reset(false);
    _curl->setRequest(nullptr);

    // Aborted by the progress callback means cancelled: the request goes back through
    // removeRequest, unmarked and without requestFinished.
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        _manager->removeRequest(&request);
        return;
    }
    if (result != CURLE_OK) {
        request.failed = true;
        request.errorCode = result;
        // The component's message is preferred; libcurl's generic text for the code stands in when
        // it is empty.
        request.setErrorText(!message.empty() ? message : curl_easy_strerror(static_cast<CURLcode>(result)));
    } else {
        request.completionTime = _options.clock();
    }
    _manager->requestFinished(&request);
}

void ResourceLoader::readLocalFile(Request& request) {
    const std::string encoded = encodedPath(request.url);
    int length = 0;
    // curl_easy_unescape takes an int length, so a longer path is refused; that refusal and a null
    // answer are both reported as ENOMEM.
    char* decoded = encoded.size() > static_cast<size_t>(INT_MAX)
                        ? nullptr
                        : curl_easy_unescape(_curl->getCurlHandle(), encoded.data(),
                                             static_cast<int>(encoded.size()), &length);
    if (decoded == nullptr) {
        failLocal(request, ENOMEM, encoded);
        _manager->requestFinished(&request);
        return;
    }
    const std::string path(decoded, static_cast<size_t>(length));
    curl_free(decoded);

    // A decoded zero byte ("%00") would cut the path short and name another file.
    const bool holdsZero = path.find('\0') != std::string::npos;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; readAll then refuses
    // anything but a regular file.
    const int fd = holdsZero ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failLocal(request, holdsZero ? EINVAL : errno, path);
        _manager->requestFinished(&request);
        return;
    }
    // Without Memory the file is only opened, which checks that it exists and may be read; its
    // path is the result.
    const int readError = hasFlag(request.flags, RequestFlagMemory) ? readAll(fd, *request.data) : 0;
    close(fd);
    // Cancellation is checked only after the read, since a local read has no progress callback.
    if (request.cancelled) {
        _manager->removeRequest(&request);
        return;
    }
    if (readError != 0) {
        // Partial bytes are dropped so a failed request hands out no data.
        request.data->clear();
        failLocal(request, readError, path);
    } else {
        request.completionTime = _options.clock();
        request.localFile = true;
        request.filePath = path;
    }
    _manager->requestFinished(&request);
}

void ResourceLoader::failLocal(Request& request, int error, const std::string& path) {
    request.failed = true;
    request.errorCode = error;
    // For ENOENT the text reads No such file or directory, a colon and the path, cut to 255
    // characters.
    request.setErrorText(systemMessage(error) + ": " + path);
}

}  // namespace ovrix::universal_sdk
