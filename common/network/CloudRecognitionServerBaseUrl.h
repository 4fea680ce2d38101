#pragma once

#include <string>

namespace ovrix::common_code {

// Whether a text may serve as the base URL of a cloud recognition server that an app names
// (the SDK's region servers are chosen by key, not by this): an https URL whose host is a public
// IPv4 address or a host name with a top-level domain, as validateUrl takes them. Scheme and host
// are read without regard to case, as the URL standard reads them; the host is the one the
// transfers connect to (libcurl's reading), so no user information can pass a private address
// off as a public one. Requests go out over TLS with verification on, hence https only.
//
// The public API checks an app's base URL with it before keeping one, and the SDK's tracker
// manager before using one: what the one keeps the other uses.
bool validateCloudRecognitionServerBaseUrl(const std::string& url);

}  // namespace ovrix::common_code
