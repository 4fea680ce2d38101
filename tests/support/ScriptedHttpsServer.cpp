/*
 * Drives the scripted HTTPS test server child process over a line protocol. Each scripting call
 * sends one command line, with its text fields hex-encoded, and waits for the server's OK.
 * readReport parses the REQUEST and ABORTED lines the server emits into _requests and _aborted.
 * Every read of the server's output goes through readReport, so reports arriving during a
 * command's wait, waitForRequests, waitForAbort or poll all land in the lists that requestsFor
 * searches.
 */
#include "tests/support/ScriptedHttpsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace ovrix::test {

namespace {

constexpr int kScriptedWaitMs = 60000;

// Hex keeps spaces and line breaks out of the space-separated command line, and an empty string
// goes as "-" so every field still has a word. Example: "A\n" becomes "410a".
std::string scriptedHex(const std::string& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

int scriptedHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool scriptedUnhex(const std::string& hex, std::string& bytes) {
    bytes.clear();
    if (hex == "-") {
        return true;
    }
    // An odd length or a non-hex digit makes the whole field unreadable; bytes then holds whatever
    // was decoded before it.
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = scriptedHexDigit(hex[i]);
        const int low = scriptedHexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Header names compare without regard to ASCII case.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

std::string ScriptedHttpsServer::Request::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (lowerAscii(field) == lowerAscii(name)) {
            return value;
        }
    }
    // A missing header yields the text "(absent)" rather than an empty string, so an empty value
    // stays distinguishable.
    return "(absent)";
}

std::string ScriptedHttpsServer::Request::path() const {
    // The query string is cut off, so requestsFor matches a path whatever arguments came with it.
    return target.substr(0, target.find('?'));
}

ScriptedHttpsServer::ScriptedHttpsServer()
    : _dir(serverCertificateDirectory()), _caFile(_dir + "/ca.pem"), _process("scripted_https_server.py", _dir) {
    // A non-empty result is read as three ports; otherwise all stay 0.
    const std::vector<int> ports = _process.waitForReady(3);
    if (!ports.empty()) {
        _port = ports[0];
        _secondPort = ports[1];
        _otherHostPort = ports[2];
    }
}

ScriptedHttpsServer::~ScriptedHttpsServer() = default;

std::string ScriptedHttpsServer::url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(_port) + target;
}

std::string ScriptedHttpsServer::secondUrl(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(_secondPort) + target;
}

std::string ScriptedHttpsServer::otherHostUrl(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(_otherHostPort) + target;
}

void ScriptedHttpsServer::answer(const std::string& path, const Reply& reply) {
    script(path, "answer", reply);
}

void ScriptedHttpsServer::hold(const std::string& path) {
    script(path, "hold", Reply{});
}

void ScriptedHttpsServer::stall(const std::string& path) {
    script(path, "stall", Reply{});
}

void ScriptedHttpsServer::trickle(const std::string& path) {
    script(path, "trickle", Reply{});
}

void ScriptedHttpsServer::script(const std::string& path, const std::string& mode, const Reply& reply) {
    // Sends "SCRIPT path mode status contenttype body"; hold, stall and trickle pass a
    // default-constructed Reply.
    command("SCRIPT " + path + " " + mode + " " + std::to_string(reply.status) + " " +
            scriptedHex(reply.contentType) + " " + scriptedHex(reply.body));
}

void ScriptedHttpsServer::answerHeld(int id, const Reply& reply) {
    command("ANSWER " + std::to_string(id) + " " + std::to_string(reply.status) + " " +
            scriptedHex(reply.contentType) + " " + scriptedHex(reply.body));
}

void ScriptedHttpsServer::command(const std::string& line) {
    if (!_process.writeLine(line)) {
        ADD_FAILURE() << "cannot send to the scripted test server: " << line;
        return;
    }
    std::string report;
    // Reports that arrive before the OK are parsed and kept; the command fails when a read gets no
    // line within a minute.
    while (readReport(report, kScriptedWaitMs)) {
        if (report == "OK") {
            return;
        }
    }
    ADD_FAILURE() << "the scripted test server did not take: " << line;
}

bool ScriptedHttpsServer::readReport(std::string& line, int timeoutMs) {
    if (!_process.readLine(line, timeoutMs)) {
        return false;
    }
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "REQUEST") {
        Request request;
        std::string target;
        std::string headerLines;
        std::string body;
        // Fields in order: id, client port, method, then the hex target, hex header lines and hex
        // body.
        words >> request.id >> request.clientPort >> request.method >> target >> headerLines >> body;
        std::string lines;
        if (!scriptedUnhex(target, request.target) || !scriptedUnhex(headerLines, lines) ||
            !scriptedUnhex(body, request.body)) {
            ADD_FAILURE() << "unreadable report of the scripted test server: " << line;
            // An unreadable report is dropped with a test failure but still counts as a line read,
            // so the caller's wait goes on.
            return true;
        }
        std::istringstream fields(lines);
        std::string field;
        // Each header line splits at its first ": ", and a line without one is skipped.
        while (std::getline(fields, field)) {
            const size_t colon = field.find(": ");
            if (colon != std::string::npos) {
                request.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
            }
        }
        _requests.push_back(std::move(request));
    } else if (kind == "ABORTED") {
        int id = 0;
        words >> id;
        _aborted.push_back(id);
    }
    return true;
}

bool ScriptedHttpsServer::waitForRequests(size_t count) {
    std::string line;
    while (_requests.size() < count) {
        if (!readReport(line, kScriptedWaitMs)) {
            return false;
        }
    }
    return true;
}

bool ScriptedHttpsServer::waitForAbort(int id) {
    std::string line;
    while (std::find(_aborted.begin(), _aborted.end(), id) == _aborted.end()) {
        if (!readReport(line, kScriptedWaitMs)) {
            return false;
        }
    }
    return true;
}

void ScriptedHttpsServer::poll() {
    std::string line;
    // Reads with a zero timeout until no report is read, taking in only what is already available.
    while (readReport(line, 0)) {
    }
}

// Returns copies, in the order the reports were read.
std::vector<ScriptedHttpsServer::Request> ScriptedHttpsServer::requestsFor(const std::string& path) const {
    std::vector<Request> found;
    for (const Request& request : _requests) {
        if (request.path() == path) {
            found.push_back(request);
        }
    }
    return found;
}

}  // namespace ovrix::test
