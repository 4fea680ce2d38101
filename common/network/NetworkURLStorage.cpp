#include "common/network/NetworkURLStorage.h"

#include <utility>

namespace ovrix::common_code {

// The region endpoints of the recognition service; every other part of the SDK reads them from here.
const std::string NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS =
    "https://americas.cloud-recognition.ovrix.example";
const std::string NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE =
    "https://europe.cloud-recognition.ovrix.example";

NetworkURLStorage::NetworkURLStorage(std::string cloudRecognitionBaseURL)
    : _cloudRecognitionBaseURL(std::move(cloudRecognitionBaseURL)) {}

void NetworkURLStorage::setCloudRecognitionBaseURL(std::string url) {
    _cloudRecognitionBaseURL = std::move(url);
}

}  // namespace ovrix::common_code
