/*
 * Reads URL hosts and ports through libcurl's URL API. parsedUrl returns an owning handle, or null
 * when the URL fails to parse. Each part string libcurl allocates is held by a unique_ptr that
 * frees it with curl_free. haveSameHostAndPort compares the ports exactly and the hosts with ASCII
 * case ignored.
 */
#include "common/network/UrlHostPort.h"

#include "common/network/HeaderField.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace ovrix::common_code {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct PartDeleter {
    void operator()(char* part) const { curl_free(part); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// libcurl's reading of an absolute URL; null when it does not parse.
UrlHandle parsedUrl(const std::string& url) {
    UrlHandle handle(curl_url());
    // A URL that does not parse resets the handle, so callers see null both for a failed
    // allocation and for a bad URL.
    if (handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        handle.reset();
    }
    return handle;
}

// Host and port of an absolute URL, as libcurl reads it; false when it does not parse.
bool hostAndPort(const std::string& url, std::string& host, std::string& port) {
    const UrlHandle handle = parsedUrl(url);
    if (!handle) {
        return false;
    }
    char* hostPart = nullptr;
    char* portPart = nullptr;
    const bool found = curl_url_get(handle.get(), CURLUPART_HOST, &hostPart, 0) == CURLUE_OK &&
                       curl_url_get(handle.get(), CURLUPART_PORT, &portPart, CURLU_DEFAULT_PORT) == CURLUE_OK;
    // Ownership is taken after both calls, so each string gets freed whatever the outcome. A
    // second call that never ran leaves its pointer null.
    const std::unique_ptr<char, PartDeleter> ownedHost(hostPart);
    const std::unique_ptr<char, PartDeleter> ownedPort(portPart);
    if (!found || hostPart == nullptr || portPart == nullptr) {
        return false;
    }
    host = hostPart;
    port = portPart;
    return true;
}

}  // namespace

bool haveSameHostAndPort(const std::string& url, const std::string& otherUrl) {
    std::string host;
    std::string port;
    std::string otherHost;
    std::string otherPort;
    if (!hostAndPort(url, host, port) || !hostAndPort(otherUrl, otherHost, otherPort)) {
        return false;
    }
    // The sizes are compared first because this std::equal reads only as many characters of the
    // other host as the first host has.
    return port == otherPort && host.size() == otherHost.size() &&
           std::equal(host.begin(), host.end(), otherHost.begin(), [](char a, char b) {
               return HeaderField::lowerAscii(a) == HeaderField::lowerAscii(b);
           });
}

std::optional<std::string> urlHost(const std::string& url) {
    const UrlHandle handle = parsedUrl(url);
    char* hostPart = nullptr;
    // Unlike hostAndPort, no port is read here, so a URL whose port cannot be read still yields
    // its host.
    if (!handle || curl_url_get(handle.get(), CURLUPART_HOST, &hostPart, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<char, PartDeleter> ownedHost(hostPart);
    if (hostPart == nullptr) {
        return std::nullopt;
    }
    return std::string(hostPart);
}

}  // namespace ovrix::common_code
