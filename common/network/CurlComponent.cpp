// The progress function below is libcurl's double-based one, which its headers mark as
// deprecated in favour of the integer-based transfer-info function.
#define CURL_DISABLE_DEPRECATION

#include "common/network/CurlComponent.h"

#include "common/network/HeaderField.h"

#include <curl/curl.h>

#include <cstring>
#include <utility>

namespace ovrix::common_code {

// The array given as CURLOPT_ERRORBUFFER must hold CURL_ERROR_SIZE bytes; this keeps the header's
// constant equal to it.
static_assert(CurlComponent::kErrorBufferSize == CURL_ERROR_SIZE, "libcurl writes up to CURL_ERROR_SIZE bytes");

namespace {

// A failed query or a null answer gives the empty string, which nullIfEmpty later turns back into
// null.
std::string infoText(CURL* handle, CURLINFO info) {
    char* text = nullptr;
    if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || text == nullptr) {
        return {};
    }
    return text;
}

const char* nullIfEmpty(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

CurlComponent::CurlExecutionDuration::CurlExecutionDuration(double total, double connection, double startTransfer)
    : _total(total), _connection(connection), _startTransfer(startTransfer) {}

// The handle's built-in trust-store locations are read once, before any request changes them, so
// that setTrustStore can restore them for requests that name no file of their own.
CurlComponent::CurlComponent(std::shared_ptr<NetworkRequest> request, DataFunction write, DataFunction header,
                             ProgressFunction progress)
    : _request(std::move(request)),
      _handle(curl_easy_init()),
      _write(std::move(write)),
      _header(std::move(header)),
      _progress(std::move(progress)) {
    if (_handle != nullptr) {
        _defaultCertificatesFile = infoText(_handle, CURLINFO_CAINFO);
        _defaultCertificatesPath = infoText(_handle, CURLINFO_CAPATH);
    }
    setFixedOptions();
}

// The form and header list go first, unhooked from the handle; reset(false) keeps the handle for
// curl_easy_cleanup.
CurlComponent::~CurlComponent() {
    reset(false);
    if (_handle != nullptr) {
        curl_easy_cleanup(_handle);
    }
}

// Options that no request changes: any HTTP authentication scheme, no signals, an empty
// User-Agent, full peer and host verification, the three callbacks bound to this object, and HTTP
// error statuses delivered as responses rather than failures. reset(true) wipes them and does not
// set them again.
void CurlComponent::setFixedOptions() {
    curl_easy_setopt(_handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_handle, CURLOPT_USERAGENT, "");
    curl_easy_setopt(_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(_handle, CURLOPT_WRITEFUNCTION, &CurlComponent::staticWriteCallback);
    curl_easy_setopt(_handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(_handle, CURLOPT_HEADERFUNCTION, &CurlComponent::staticHeaderCallback);
    curl_easy_setopt(_handle, CURLOPT_PROGRESSDATA, this);
    curl_easy_setopt(_handle, CURLOPT_PROGRESSFUNCTION, &CurlComponent::staticProgressCallback);
    // Without it libcurl never calls the progress function, and a ProgressFunction could not stop
    // a transfer.
    curl_easy_setopt(_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(_handle, CURLOPT_FAILONERROR, 0L);
    // libcurl writes its failure text into the member array; prepareExecution clears it before
    // each transfer so an old message is not reported again.
    curl_easy_setopt(_handle, CURLOPT_ERRORBUFFER, _errorBuffer);
}

void CurlComponent::setRequest(std::shared_ptr<NetworkRequest> request) {
    _request = std::move(request);
}

void CurlComponent::prepareExecution() {
    _errorBuffer[0] = '\0';
    if (!_request) {
        // Without a request the transfer fails, instead of repeating the previous URL.
        curl_easy_setopt(_handle, CURLOPT_URL, static_cast<const char*>(nullptr));
        return;
    }
    // libcurl reads both values as whole seconds; a CURLOPT_TIMEOUT of 0 means no overall limit.
    curl_easy_setopt(_handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(_request->getConnectTimeout().count()));
    curl_easy_setopt(_handle, CURLOPT_TIMEOUT, static_cast<long>(_request->getTimeout().count()));
    setTransferLimits();
    curl_easy_setopt(_handle, CURLOPT_URL, _request->getURL().c_str());
    setTrustStore();
    if (_request->getHTTPMethod() == NetworkRequest::POST) {
        curl_easy_setopt(_handle, CURLOPT_POST, 1L);
        if (_request->isMultipartFormPostRequest()) {
            prepareMultipartFormPost();
        } else {
            preparePost();
        }
    } else {
        prepareGet();
        curl_easy_setopt(_handle, CURLOPT_HTTPGET, 1L);
    }
}

void CurlComponent::setTransferLimits() {
    // Set for every request, like the trust store: the handle may serve one without limits next.
    const long stall = static_cast<long>(_request->getStallTimeout().count());
    // A stall limit of N seconds becomes "under 1 byte per second for N seconds": 30 aborts a
    // transfer that moves nothing for 30 seconds, and 0 sets the byte limit to 0, which turns the
    // check off.
    curl_easy_setopt(_handle, CURLOPT_LOW_SPEED_LIMIT, stall > 0 ? 1L : 0L);
    curl_easy_setopt(_handle, CURLOPT_LOW_SPEED_TIME, stall);
    // "all" lifts an https-only restriction that an earlier request left on the handle.
    curl_easy_setopt(_handle, CURLOPT_PROTOCOLS_STR, _request->isHttpsOnly() ? "https" : "all");
    _maximumBodySize = _request->getMaximumResponseBodySize();
    _receivedBodySize = 0;
    // An announced length over the limit fails before the body comes; a body without one is
    // counted as it arrives (writeCallback).
    curl_easy_setopt(_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_maximumBodySize));
}

void CurlComponent::setTrustStore() {
    // Set for every request: a handle that serves several requests must not keep the trust
    // store of an earlier one.
    const std::string& file = _request->getTrustedCertificatesFile();
    // With no file named, the handle's initial CAINFO and CAPATH come back, null where it had
    // none; with a file, only that file is trusted and CAPATH is cleared so no directory adds
    // certificates.
    if (file.empty()) {
        curl_easy_setopt(_handle, CURLOPT_CAINFO, nullIfEmpty(_defaultCertificatesFile));
        curl_easy_setopt(_handle, CURLOPT_CAPATH, nullIfEmpty(_defaultCertificatesPath));
    } else {
        curl_easy_setopt(_handle, CURLOPT_CAINFO, file.c_str());
        curl_easy_setopt(_handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

void CurlComponent::appendHeaderLine(const std::string& line) {
    if (curl_slist* appended = curl_slist_append(_headerList, line.c_str())) {
        _headerList = appended;
    }
}

// Appends to _headerList, so lines left from an earlier request are sent again unless reset ran
// first.
void CurlComponent::buildHeaderList(bool rawPost) {
    bool hasContentType = false;
    if (_request) {
        if (const auto& fields = _request->getCustomHeaderFields()) {
            for (const auto& [name, value] : *fields) {
                appendHeaderLine(name + ": " + value);
                // The caller's Content-Type counts in any case, e.g. "content-type", so no empty
                // override is added beside it.
                hasContentType = hasContentType || HeaderField::equalNames(name, HeaderField::ContentType.asString());
            }
        }
    }
    if (rawPost) {
        // libcurl would call a raw body a form and, for a large one, wait for the server's
        // "100 Continue"; a field without a value keeps its own out.
        if (!hasContentType) {
            appendHeaderLine("Content-Type:");
        }
        appendHeaderLine("Expect:");
    }
    // libcurl only points at the list; it stays owned here and is freed in reset, after the
    // transfer.
    curl_easy_setopt(_handle, CURLOPT_HTTPHEADER, _headerList);
}

void CurlComponent::prepareGet() {
    buildHeaderList(false);
}

// Only the first body part is sent, as the raw body.
void CurlComponent::preparePost() {
    buildHeaderList(true);
    if (_request && _request->hasBody()) {
        const std::vector<unsigned char>& content = _request->getBodyParts()->front().getContent();
        // The size is set before COPYPOSTFIELDS because libcurl copies that many bytes; without it
        // libcurl would take the data as a zero-terminated string and stop at the first zero byte.
        curl_easy_setopt(_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
        // libcurl copies the bytes, so the part may go before the transfer runs.
        curl_easy_setopt(_handle, CURLOPT_COPYPOSTFIELDS, content.data());
    } else {
        curl_easy_setopt(_handle, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(_handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    }
}

void CurlComponent::prepareMultipartFormPost() {
    // Not a raw POST, so libcurl writes the multipart Content-Type with its boundary and no empty
    // override hides it.
    buildHeaderList(false);
    if (!_request || !_request->hasBody()) {
        return;
    }
    _form = curl_mime_init(_handle);
    size_t index = 0;
    for (const BodyPart& part : *_request->getBodyParts()) {
        curl_mimepart* mimePart = curl_mime_addpart(_form);
        if (mimePart == nullptr) {
            // When libcurl cannot add a part, the rest are dropped and the form goes out with the
            // parts added so far.
            break;
        }
        const auto& fields = part.getHeaderFields();
        std::string name = HeaderField::ContentDescription.valueIn(fields);
        if (name.empty()) {
            // Unnamed parts take their position, e.g. the third part becomes "part-2"; index
            // counts every part, named or not.
            name = "part-" + std::to_string(index);
        }
        curl_mime_name(mimePart, name.c_str());
        const std::vector<unsigned char>& content = part.getContent();
        curl_mime_data(mimePart, reinterpret_cast<const char*>(content.data()), content.size());
        const std::string type = HeaderField::ContentType.valueIn(fields);
        if (!type.empty()) {
            curl_mime_type(mimePart, type.c_str());
        }
        curl_slist* partHeaders = nullptr;
        for (const auto& [fieldName, value] : fields) {
            // Content-Type is already set through curl_mime_type and Content-Length is not copied;
            // every other field, Content-Description included, becomes a header line of the part.
            if (HeaderField::equalNames(fieldName, HeaderField::ContentType.asString()) ||
                HeaderField::equalNames(fieldName, HeaderField::ContentLength.asString())) {
                continue;
            }
            const std::string line = fieldName + ": " + value;
            if (curl_slist* appended = curl_slist_append(partHeaders, line.c_str())) {
                partHeaders = appended;
            }
        }
        if (partHeaders != nullptr) {
            // The final 1 hands the list to libcurl, which frees it with the part.
            curl_mime_headers(mimePart, partHeaders, 1);
        }
        ++index;
    }
    curl_easy_setopt(_handle, CURLOPT_MIMEPOST, _form);
}

int CurlComponent::execute(long* responseCode) {
    const CURLcode result = curl_easy_perform(_handle);
    if (responseCode != nullptr) {
        curl_easy_getinfo(_handle, CURLINFO_RESPONSE_CODE, responseCode);
    }
    return static_cast<int>(result);
}

// Each resource is unhooked from the handle before it is freed, so the handle never holds a freed
// pointer.
void CurlComponent::reset(bool resetHandle) {
    if (resetHandle && _handle != nullptr) {
        curl_easy_reset(_handle);
    }
    if (_form != nullptr) {
        curl_easy_setopt(_handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        curl_mime_free(_form);
        _form = nullptr;
    }
    if (_headerList != nullptr) {
        curl_easy_setopt(_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_slist_free_all(_headerList);
        _headerList = nullptr;
    }
}

std::string CurlComponent::getErrorMessage() const {
    // strnlen keeps the read inside the array even without a terminator; a cleared buffer gives an
    // empty string.
    return std::string(_errorBuffer, strnlen(_errorBuffer, sizeof(_errorBuffer)));
}

// Seconds from libcurl's double-valued timers; a timer that cannot be read counts as 0.
CurlComponent::CurlExecutionDuration CurlComponent::getExecutionDurationInformation() const {
    double durations[3] = {0.0, 0.0, 0.0};
    const CURLINFO infos[3] = {CURLINFO_TOTAL_TIME, CURLINFO_CONNECT_TIME, CURLINFO_STARTTRANSFER_TIME};
    for (int i = 0; i < 3; ++i) {
        if (curl_easy_getinfo(_handle, infos[i], &durations[i]) != CURLE_OK) {
            durations[i] = 0.0;
        }
    }
    return CurlExecutionDuration(durations[0], durations[1], durations[2]);
}

size_t CurlComponent::writeCallback(char* data, size_t size, size_t count) {
    const size_t length = size * count;
    // The test subtracts rather than adds so it cannot overflow, and the received count never
    // passes the limit: with a limit of 1000 and 900 received, a 200-byte chunk gives 200 > 100
    // and is refused, a 100-byte chunk passes. A limit of 0 skips the check.
    if (_maximumBodySize != 0 && length > _maximumBodySize - _receivedBodySize) {
        return 0;  // fewer bytes than offered: libcurl ends the transfer with a write error
    }
    _receivedBodySize += length;
    // Without a write function the bytes are accepted and dropped; the header and progress
    // callbacks below do the same.
    return _write ? _write(data, size, count) : length;
}

size_t CurlComponent::headerCallback(char* data, size_t size, size_t count) {
    return _header ? _header(data, size, count) : size * count;
}

int CurlComponent::progressCallback(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow) {
    return _progress ? _progress(downloadTotal, downloadNow, uploadTotal, uploadNow) : 0;
}

size_t CurlComponent::staticWriteCallback(char* data, size_t size, size_t count, void* component) {
    return static_cast<CurlComponent*>(component)->writeCallback(data, size, count);
}

size_t CurlComponent::staticHeaderCallback(char* data, size_t size, size_t count, void* component) {
    return static_cast<CurlComponent*>(component)->headerCallback(data, size, count);
}

int CurlComponent::staticProgressCallback(void* component, double downloadTotal, double downloadNow,
                                          double uploadTotal, double uploadNow) {
    return static_cast<CurlComponent*>(component)->progressCallback(downloadTotal, downloadNow, uploadTotal,
                                                                     uploadNow);
}

}  // namespace ovrix::common_code
