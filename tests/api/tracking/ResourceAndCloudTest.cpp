/*
 * Checks the public tracking wrappers for target collection resources, cloud recognition services,
 * their responses and their configuration against SDK-side fakes that script or record each call.
 * ScriptedResource runs a small state machine of new, loading, loaded, failed and cancelled, and
 * holds load completions until the test calls finish, so the tests can check ordering, nil blocks
 * and cancellation. FakeCloudService stores every handler the wrapper passes in, and the tests
 * fire those handlers by hand to check how outcomes, errors and intervals are converted. One test
 * runs the real reply parsing to find the metadata depth at which nesting stops being accepted.
 */
#include "api/tracking/OXCloudRecognitionService.h"
#include "api/tracking/OXCloudRecognitionServiceConfiguration.h"
#include "api/tracking/OXCloudRecognitionServiceResponse.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "common/network/JSONResponseBody.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSURL.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponse.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponseInternal.h"
#include "sdk/tracking/cloud/TargetInformations.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/common/network/support/HttpReply.h"
#include "tests/common/network/support/NestedJson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

using ovrix::sdk::Error;

// A resource that keeps its load completions until the test finishes the transfer; like the
// SDK's, a load while loading waits for the same outcome, one after a known outcome is answered
// at once, a cancellation drops the waiting completions.
class ScriptedResource : public ovrix::sdk::TargetCollectionResource {
public:
    explicit ScriptedResource(std::string url) : _url(std::move(url)) {}

    const std::string& getURL() const override { return _url; }
    // Counts every call. A settled state answers at once without a transfer; from new or cancelled
    // a fresh transfer starts; during loading the completion only joins the waiting list.
    void load(LoadCompletion completion) override {
        ++loads;
        if (state == "loaded" || state == "failed") {
            answer(completion);
            return;
        }
        if (state != "loading") {
            ++transfers;
            state = "loading";
        }
        // Null completions are queued as well, and answer skips them, so a nil block still starts
        // or joins a transfer.
        waiting.push_back(std::move(completion));
    }
    bool isLoading() const override { return state == "loading"; }
    // Only a running transfer can be cancelled; the dropped completions are never called, even if
    // finish comes later.
    void cancelLoading() override {
        if (state == "loading") {
            state = "cancelled";
            waiting.clear();
        }
    }
    // The transfer ends; a cancelled one's outcome is dropped.
    void finish(bool success) {
        // A finish with no transfer running, such as after a cancel, changes nothing.
        if (state != "loading") {
            return;
        }
        state = success ? "loaded" : "failed";
        // The state is settled before the completions are moved out, so a completion that calls
        // load is answered at once instead of being appended to the list being walked.
        std::vector<LoadCompletion> answered = std::move(waiting);
        waiting.clear();
        for (LoadCompletion& completion : answered) {
            answer(completion);
        }
    }

    // One of new, loading, loaded, failed or cancelled; only load, cancelLoading and finish change
    // it.
    std::string state = "new";
    std::vector<LoadCompletion> waiting;
    int loads = 0;
    // transfers counts the loads that started a transfer, while loads counts every call.
    int transfers = 0;

private:
    // Success passes no error; failure nests a 404 transfer error as the cause of a 1001 error
    // whose message includes the URL.
    void answer(const LoadCompletion& completion) const {
        if (!completion) {
            return;
        }
        if (state == "loaded") {
            completion(true, nullptr);
            return;
        }
        auto cause = std::make_unique<Error>(404, "com.ovrix.http", "Not Found", nullptr, true);
        completion(false, std::make_unique<Error>(1001, "com.ovrix.target_collection_resource",
                                                  "The target collection resouce is not accessible from the given URL '" +
                                                      _url + "'",
                                                  std::move(cause), true));
    }

    const std::string _url;
};

// Records one completion call: which caller it was for and what it received.
struct Outcome {
    std::string who;
    bool success;
    std::optional<NSError> error;
};

TEST(OXTargetCollectionResource, FileUrlRoundTripsThroughTheSdkString) {
    const std::shared_ptr<NSURL> file = NSURL::fileURLWithPath("/data/my targets/poster set.oxc");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->isFileURL());
    // Made without a completion, so no load starts.
    OXTargetCollectionResource resource(std::make_shared<ScriptedResource>(file->absoluteString()));
    ASSERT_NE(resource.URL(), nullptr);
    // Spaces become %20 in the absolute string, while fileSystemRepresentation gives back the
    // plain path.
    EXPECT_EQ(resource.URL()->absoluteString(), "file:///data/my%20targets/poster%20set.oxc");
    EXPECT_TRUE(resource.URL()->isFileURL());
    EXPECT_EQ(resource.URL()->fileSystemRepresentation(), std::optional<std::string>("/data/my targets/poster set.oxc"));
    EXPECT_FALSE(resource.loading()) << "made without loading";
}

TEST(OXTargetCollectionResource, LoadsAreAnsweredOnceEachInOrderAndAtOnceWhenKnown) {
    auto core = std::make_shared<ScriptedResource>("https://example.invalid/a.oxc");
    std::vector<Outcome> outcomes;
    auto record = [&outcomes](std::string who) {
        return [&outcomes, who](bool success, std::optional<NSError> error) {
            outcomes.push_back({who, success, std::move(error)});
        };
    };
    // A completion given at construction starts a load right away, which is why loading is already
    // true.
    OXTargetCollectionResource resource(core, record("creation"));
    EXPECT_TRUE(resource.loading());
    resource.load(nullptr);  // a nil block is allowed
    resource.load(record("second"));
    EXPECT_TRUE(outcomes.empty());
    // Three loads but one transfer: the nil load and the second load joined the first.
    EXPECT_EQ(core->transfers, 1);
    core->finish(true);
    // Two outcomes, not three, because the nil block is queued but skipped when answered.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].who, "creation");
    EXPECT_EQ(outcomes[1].who, "second");
    EXPECT_TRUE(outcomes[0].success);
    EXPECT_FALSE(outcomes[0].error.has_value());
    EXPECT_FALSE(resource.loading());

    resource.load(record("after"));
    ASSERT_EQ(outcomes.size(), 3u) << "a loaded resource answers at once";
    EXPECT_EQ(outcomes[2].who, "after");
    EXPECT_TRUE(outcomes[2].success);
    EXPECT_EQ(core->transfers, 1);
}

TEST(OXTargetCollectionResource, LoadWithANilBlockStartsTheTransfer) {
    auto core = std::make_shared<ScriptedResource>("https://example.invalid/a.oxc");
    OXTargetCollectionResource resource(core);
    resource.load(nullptr);
    EXPECT_EQ(core->transfers, 1);
    EXPECT_TRUE(resource.loading());
    core->finish(true);  // the nil block is not called
    EXPECT_EQ(core->state, "loaded");
    EXPECT_FALSE(resource.loading());
}

TEST(OXTargetCollectionResource, CancelSilencesAndALaterLoadStartsOver) {
    auto core = std::make_shared<ScriptedResource>("https://example.invalid/a.oxc");
    int answers = 0;
    OXTargetCollectionResource resource(core);
    resource.load([&answers](bool, std::optional<NSError>) { ++answers; });
    // Cancel drops the waiting block; the later finish sees the cancelled state and does nothing.
    resource.cancel();
    core->finish(true);
    EXPECT_EQ(answers, 0);
    // A success adds 10 and a failure adds 1000, so a final total of 10 means exactly one
    // successful answer.
    resource.load([&answers](bool success, std::optional<NSError>) { answers += success ? 10 : 1000; });
    // From the cancelled state, load starts a fresh transfer, the second one.
    EXPECT_EQ(core->transfers, 2);
    core->finish(true);
    EXPECT_EQ(answers, 10);
}

TEST(OXTargetCollectionResource, FailureKeepsTheMessageAndTheTransferErrorAsCause) {
    auto core = std::make_shared<ScriptedResource>("https://example.invalid/a.oxc");
    std::vector<Outcome> outcomes;
    OXTargetCollectionResource resource(core);
    resource.load([&outcomes](bool success, std::optional<NSError> error) {
        outcomes.push_back({"load", success, std::move(error)});
    });
    core->finish(false);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    ASSERT_TRUE(outcomes[0].error.has_value());
    const NSError& error = *outcomes[0].error;
    EXPECT_EQ(error.domain(), "com.ovrix.target_collection_resource");
    EXPECT_EQ(error.code(), 1001);
    EXPECT_EQ(error.localizedDescription(),
              "The target collection resouce is not accessible from the given URL 'https://example.invalid/a.oxc'");
    // The SDK cause travels under NSUnderlyingErrorKey with its own code and message.
    const NSError* cause = error.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), 404);
    EXPECT_EQ(cause->localizedDescription(), "Not Found");
}

TEST(OXTargetCollectionResource, WithoutAnSdkResourceLoadFailsClearly) {
    // With no SDK resource there is no URL, and load answers synchronously with a usage error.
    OXTargetCollectionResource resource(nullptr);
    EXPECT_EQ(resource.URL(), nullptr);
    std::optional<NSError> seen;
    resource.load([&seen](bool success, std::optional<NSError> error) {
        EXPECT_FALSE(success);
        seen = std::move(error);
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->domain(), "com.ovrix.vistrel.PublicAPIUsage");
    EXPECT_EQ(seen->code(), 1000);
    // Cancel has nothing to stop here, and loading stays false.
    resource.cancel();
    EXPECT_FALSE(resource.loading());
}

class FakeTargetInformations : public ovrix::sdk::TargetInformations {
public:
    FakeTargetInformations(std::string name, int rating, int height) : _name(std::move(name)), _rating(rating), _height(height) {}
    std::string getName() const override { return _name; }
    int getRating() const override { return _rating; }
    int getPhysicalHeight() const override { return _height; }

private:
    std::string _name;
    int _rating;
    int _height;
};

class FakeResponse : public ovrix::sdk::CloudRecognitionServiceResponse {
public:
    // Rating and height are fixed at 3 and 150, which the response tests read back.
    FakeResponse(bool recognized, std::string name, std::string metadata)
        : _recognized(recognized), _informations(std::move(name), 3, 150), _metadata(std::move(metadata)) {}
    bool isRecognized() const override { return _recognized; }
    const ovrix::sdk::TargetInformations& getTargetInformations() const override { return _informations; }
    std::string getMetadata() const override { return _metadata; }
    std::string getExperience() const override { return ""; }

private:
    bool _recognized;
    FakeTargetInformations _informations;
    std::string _metadata;
};

class FakeCloudService : public ovrix::sdk::CloudRecognitionService {
public:
    const std::string& getToken() const override { return token; }
    const std::string& getGroupId() const override { return group; }
    const std::string& getTargetCollectionId() const override { return collection; }
    bool isLoaded() const override { return false; }
    bool isInitialized() const override { return false; }
    // Each of these stores the latest handler and replaces the previous one, so the test always
    // fires whatever the wrapper passed most recently.
    void load(LoadCompletion completion) override { loadCompletion = std::move(completion); }
    void recognize(ResponseHandler responseHandler) override { response = std::move(responseHandler); }
    void startContinuousRecognitionWithInterval(std::chrono::milliseconds interval, InterruptionHandler interruptionHandler,
                                                ResponseHandler responseHandler) override {
        // Intervals are kept as millisecond counts, in call order.
        intervals.push_back(interval.count());
        interruption = std::move(interruptionHandler);
        response = std::move(responseHandler);
    }
    bool isContinuousRecognitionRunning() const override { return false; }
    void stopContinuousRecognition() override { ++stops; }

    std::string token = "token-1";
    std::string group = "group-2";
    std::string collection = "collection-3";
    LoadCompletion loadCompletion;
    ResponseHandler response;
    InterruptionHandler interruption;
    std::vector<long long> intervals;
    int stops = 0;
};

TEST(OXCloudRecognitionService, InitialisationReadsIdsAndReportsEitherWay) {
    auto core = std::make_shared<FakeCloudService>();
    std::vector<Outcome> outcomes;
    // The ids are read from the core when the wrapper is made, and the core's load is started with
    // a completion that the test fires.
    const auto service = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(
        core, [&outcomes](bool success, std::optional<NSError> error) { outcomes.push_back({"init", success, error}); });
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->clientToken(), "token-1");
    EXPECT_EQ(service->groupId(), "group-2");
    EXPECT_EQ(service->targetCollectionId(), "collection-3");
    EXPECT_EQ(service->underlyingCloudRecognitionService(), core);
    EXPECT_FALSE(service->initialized());
    ASSERT_TRUE(core->loadCompletion);
    // A failed load reaches the block once with the SDK code, and initialized stays false.
    core->loadCompletion(false, std::make_unique<Error>(1001, "com.ovrix.cloud",
                                                        "The GroudID is missing and the request can't be performed",
                                                        nullptr, true));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    ASSERT_TRUE(outcomes[0].error.has_value());
    EXPECT_EQ(outcomes[0].error->code(), 1001);
    EXPECT_FALSE(service->initialized());

    auto quiet = std::make_shared<FakeCloudService>();
    const auto withoutBlock = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(quiet, nullptr);
    // A success with a nil block must still mark the service initialized.
    quiet->loadCompletion(true, nullptr);
    EXPECT_TRUE(withoutBlock->initialized()) << "initialized also with a nil block";
}

TEST(OXCloudRecognitionService, InitialisationHoldsTheObjectWeaklyAndStillAnswersTheBlock) {
    auto core = std::make_shared<FakeCloudService>();
    int answers = 0;
    // The temporary is the returned object's only strong owner, so expiry here shows that the
    // core's stored completion does not own it; the block must still be answered afterwards.
    std::weak_ptr<OXCloudRecognitionService> weak = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(
        core, [&answers](bool success, std::optional<NSError>) { answers += success ? 1 : 100; });
    EXPECT_TRUE(weak.expired()) << "the core's pending load does not keep the object (no cycle)";
    core->loadCompletion(true, nullptr);
    EXPECT_EQ(answers, 1);

    std::optional<NSError> refused;
    // A null core gives no object and answers the block at once with the usage code 1000.
    EXPECT_EQ(OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(
                  nullptr, [&refused](bool, std::optional<NSError> error) { refused = error; }),
              nullptr);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code(), 1000);
}

TEST(OXCloudRecognitionService, RecognitionsConvertResponsesErrorsAndIntervals) {
    auto core = std::make_shared<FakeCloudService>();
    const auto service = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(core, nullptr);
    std::vector<std::shared_ptr<OXCloudRecognitionServiceResponse>> responses;
    std::vector<NSError> errors;
    auto record = [&](std::shared_ptr<OXCloudRecognitionServiceResponse> response, std::optional<NSError> error) {
        responses.push_back(response);
        if (error) {
            errors.push_back(*error);
        }
    };
    // The recognize handler is stored on the core; each call below stands for one reply.
    service->recognize(record);
    // A recognized reply becomes a response object whose metadata string is parsed into a
    // dictionary.
    core->response(std::make_unique<FakeResponse>(true, "box", R"({"color": "red"})"), nullptr);
    // An SDK error gives a null response plus an NSError with the same code.
    core->response(nullptr, std::make_unique<Error>(503, "com.ovrix.cloud", "unavailable", nullptr, true));
    ASSERT_EQ(responses.size(), 2u);
    ASSERT_NE(responses[0], nullptr);
    EXPECT_TRUE(responses[0]->recognized());
    ASSERT_TRUE(responses[0]->metadata().has_value());
    EXPECT_EQ(*responses[0]->metadata()->objectOfTypeForKey<std::string>("color"), "red");
    EXPECT_EQ(responses[1], nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code(), 503);

    std::vector<NSTimeInterval> suggested;
    service->startContinuousRecognitionWithInterval(
        1.5, [&suggested](NSTimeInterval seconds) { suggested.push_back(seconds); }, record);
    // Seconds become milliseconds: 1.5 gives 1500 and 0.0019 gives 1, so 1.9 ms is cut down rather
    // than rounded to 2.
    service->startContinuousRecognitionWithInterval(0.0019, nullptr, nullptr);
    EXPECT_EQ(core->intervals, (std::vector<long long>{1500, 1}));
    // This handler came from the start with nil blocks, so the call must reach no block and leave
    // suggested empty.
    core->interruption(std::chrono::milliseconds(1999));
    core->response(nullptr, nullptr);  // nil blocks are skipped
    service->startContinuousRecognitionWithInterval(2, [&suggested](NSTimeInterval s) { suggested.push_back(s); }, record);
    // Milliseconds convert back to seconds: 1999 drops to 1.0, and the next call's 2000 gives 2.0.
    core->interruption(std::chrono::milliseconds(1999));
    core->interruption(std::chrono::milliseconds(2000));
    EXPECT_EQ(suggested, (std::vector<NSTimeInterval>{1.0, 2.0}));
    service->stopContinuousRecognition();
    EXPECT_EQ(core->stops, 1);
}

TEST(OXCloudRecognitionService, UnusableIntervalStartsNothingAndAnswersAnError) {
    auto core = std::make_shared<FakeCloudService>();
    const auto service = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(core, nullptr);
    // NaN, infinity and a negative value are each refused before the core is asked.
    const double intervals[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0};
    for (const double interval : intervals) {
        std::optional<NSError> error;
        bool answered = false;
        // The response block is answered synchronously with no response and a usage error.
        service->startContinuousRecognitionWithInterval(
            interval, nullptr, [&](std::shared_ptr<OXCloudRecognitionServiceResponse> response, std::optional<NSError> e) {
                answered = true;
                EXPECT_EQ(response, nullptr);
                error = e;
            });
        ASSERT_TRUE(answered) << interval;
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain(), "com.ovrix.vistrel.PublicAPIUsage");
        EXPECT_EQ(error->code(), 1000);
    }
    // A refused interval with a nil block must neither fail nor start anything; intervals stays
    // empty across all four calls.
    service->startContinuousRecognitionWithInterval(-1.0, nullptr, nullptr);
    EXPECT_TRUE(core->intervals.empty());
}

TEST(OXCloudRecognitionServiceResponse, MetadataThatIsNoJsonObjectIsNilAndTheRestStays) {
    // Each string here is either not valid JSON or JSON whose top level is not an object.
    const char* notObjects[] = {"", "[1", "[1, 2]", "42", "{\"a\": 1,}", "\xff{}"};
    for (const char* metadata : notObjects) {
        const auto response = OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(
            FakeResponse(true, "box", metadata));
        EXPECT_FALSE(response->metadata().has_value()) << metadata;
        // The target informations survive even when the metadata is dropped.
        EXPECT_EQ(*response->targetInformations().objectOfTypeForKey<std::string>("name"), "box");
    }
    const auto response =
        OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(FakeResponse(true, "box", "{}"));
    EXPECT_EQ(response->targetInformations().objectOfTypeForKey<NSNumber>("rating")->intValue(), 3);
    EXPECT_EQ(response->targetInformations().objectOfTypeForKey<NSNumber>("physicalHeight")->intValue(), 150);
    // The description shows the object's address in hex, recognized as 1, and the target name.
    EXPECT_TRUE(std::regex_match(response->description(),
                                 std::regex(R"(CloudRecognitionResponse\(0x[0-9a-f]+\): recognized: 1 \| name: box)")))
        << response->description();
}

TEST(OXCloudRecognitionServiceResponse, MetadataTheSdkKeepsReachesTheAppAsAnObjectAndDeeperIsAnError) {
    using ovrix::universal_sdk::RecognitionReply;
    // An object `depth` levels deep: {"a":{"a":{}}} is 3. In the reply it lies 3 levels down.
    auto metadata = [](int depth) { return ovrix::test::nestedInObjects(depth, "{}"); };
    // With three enclosing levels, depth d ends up d + 3 deep, so kMaxJsonNesting - 3 is the
    // deepest depth kept and one more is rejected; 600 and 997 probe far past the limit.
    const struct {
        int depth;
        bool kept;
    } cases[] = {
        {1, true},
        {common_code::kMaxJsonNesting - 3, true},
        {common_code::kMaxJsonNesting - 2, false},
        {600, false},
        {997, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // The first reply lists the target and asks for its image to be fetched; metadata that is
        // too deep turns the whole reply into a failure.
        const RecognitionReply answer = ovrix::universal_sdk::readRecognitionReply(
            ovrix::test::httpReply(200, "application/json", R"({"targets":[{"name":"box","url":"https://cloud.example.com/box.png",)"
                                             R"("metadata":)" +
                                                 metadata(c.depth) + "}]}"),
            "", "token");
        if (!c.kept) {
            // The service hands the error to the app's response block.
            EXPECT_EQ(answer.kind, RecognitionReply::Kind::Failure);
            ASSERT_NE(answer.error, nullptr);
            EXPECT_EQ(answer.error->getCode(), 1001);
            continue;
        }
        ASSERT_EQ(answer.kind, RecognitionReply::Kind::Download);
        // The image reply carries the name, rating, height, metadata and experience, which can
        // only come from the target of the first reply, since this body holds only bytes.
        const RecognitionReply image = ovrix::universal_sdk::readRecognitionReply(
            ovrix::test::httpReply(200, "application/octet-stream", "image bytes"), answer.target, "token");
        ASSERT_EQ(image.kind, RecognitionReply::Kind::TargetImage);
        // The SDK response is built by hand from those fields and converted through the public
        // wrapper.
        const ovrix::universal_sdk::CloudRecognitionServiceResponseInternal core(
            true, ovrix::universal_sdk::TargetInformationsInternal(image.name, image.rating, image.physicalHeight),
            image.metadata, image.experience);
        const auto response = OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(core);
        ASSERT_TRUE(response->metadata().has_value());
        const NSDictionary* level = &*response->metadata();
        // Walks depth - 1 keys named a; at depth 1 the top dictionary is itself the empty
        // innermost object.
        for (int depth = 1; depth < c.depth; ++depth) {
            level = level->objectOfTypeForKey<NSDictionary>("a");
            ASSERT_NE(level, nullptr) << depth;
        }
        EXPECT_EQ(level->count(), 0u);
    }
}

class RecordingCloudConfiguration : public ovrix::sdk::CloudRecognitionServiceConfiguration {
public:
    // Every applied URL is appended, while only the last solver is kept.
    void setCloudRecognitionServerURL(const std::string& url) override { urls.push_back(url); }
    void setTargetConflictSolver(TargetConflictSolver solver) override { this->solver = std::move(solver); }

    std::vector<std::string> urls;
    TargetConflictSolver solver;
};

TEST(OXCloudRecognitionServiceConfiguration, DefaultsAndNilUrlSelectEuropeWithoutSolver) {
    OXCloudRecognitionServiceConfiguration configuration;
    // With nothing set, the URL is the Europe constant.
    EXPECT_EQ(configuration.cloudRecognitionServerURL(), std::optional<std::string>("CloudRecognitionServerURL_Europe"));
    RecordingCloudConfiguration core;
    configuration.applyToUnderlyingCloudRecognitionServiceConfiguration(core);
    // Clearing the URL with nullopt still applies the Europe value, as the second entry shows.
    configuration.setCloudRecognitionServerURL(std::nullopt);
    configuration.applyToUnderlyingCloudRecognitionServiceConfiguration(core);
    configuration.setCloudRecognitionServerURL(std::string(OXCloudRecognitionServerURL_Americas));
    configuration.applyToUnderlyingCloudRecognitionServiceConfiguration(core);
    EXPECT_EQ(core.urls, (std::vector<std::string>{"CloudRecognitionServerURL_Europe", "CloudRecognitionServerURL_Europe",
                                                   "CloudRecognitionServerURL_Americas"}));
    // No solver was set, so none reaches the core.
    EXPECT_FALSE(core.solver);
}

TEST(OXCloudRecognitionServiceConfiguration, SolverKeepsTheSecondOnlyWhenItsNameIsAnswered) {
    OXCloudRecognitionServiceConfiguration configuration;
    std::string answerName;
    std::vector<std::string> seen;
    // The app block sees both targets as dictionaries and answers with a dictionary of its own,
    // holding only a name here.
    configuration.setCloudRecognitionTargetConflictSolver(
        [&](const NSDictionary& first, const NSDictionary& second,
            OXCloudRecognitionServiceConfiguration::ResolveBlock resolve) {
            seen.push_back(*first.objectOfTypeForKey<std::string>("name") + "/" +
                           *second.objectOfTypeForKey<std::string>("name") + " " +
                           std::to_string(second.objectOfTypeForKey<NSNumber>("rating")->intValue()));
            resolve(NSDictionary{{"name", answerName}});
        });
    RecordingCloudConfiguration core;
    configuration.applyToUnderlyingCloudRecognitionServiceConfiguration(core);
    ASSERT_TRUE(core.solver);

    auto first = std::make_shared<FakeTargetInformations>("first", 1, 10);
    auto second = std::make_shared<FakeTargetInformations>("second", 2, 20);
    const struct {
        std::string answer;
        std::string kept;
    } cases[] = {{"neither", "first"}, {"second", "second"}, {"first", "first"}};
    for (const auto& c : cases) {
        answerName = c.answer;
        std::string kept;
        // The solver installed on the core answers through its own callback with the chosen SDK
        // target.
        core.solver(first, second, [&kept](std::shared_ptr<ovrix::sdk::TargetInformations> chosen) {
            kept = chosen->getName();
        });
        EXPECT_EQ(kept, c.kept) << c.answer;
    }
    // The second dictionary carries the rating, 2, alongside the name.
    EXPECT_EQ(seen.front(), "first/second 2");
}

}  // namespace
}  // namespace ovrix::api::test
