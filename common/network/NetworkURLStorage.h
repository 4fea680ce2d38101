#pragma once

#include <string>

namespace ovrix::common_code {

// The base URL (scheme and host, no trailing "/") of the cloud recognition server.
class NetworkURLStorage {
public:
    static const std::string CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS;
    static const std::string CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE;

    explicit NetworkURLStorage(std::string cloudRecognitionBaseURL);

    const std::string& getCloudRecognitionBaseURL() const { return _cloudRecognitionBaseURL; }
    void setCloudRecognitionBaseURL(std::string url);

private:
    std::string _cloudRecognitionBaseURL;
};

}  // namespace ovrix::common_code
