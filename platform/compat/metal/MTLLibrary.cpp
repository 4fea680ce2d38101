/*
 * Builds an MTLLibrary's function list by scanning Metal source text instead of compiling it.
 * Comments are blanked to spaces. Each `vertex` or `fragment` word is then paired with the
 * identifier just before the next '(' and recorded with that type. Lookups by name search this
 * list in declaration order.
 */
#include "platform/compat/metal/MTLLibrary.h"

#include <cctype>

namespace {

// The cast to unsigned char is needed because std::isalnum on a negative char is undefined.
bool isIdentifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with its comments blanked out, so that a word in a comment declares nothing.
std::string withoutComments(const std::string& source) {
    std::string text = source;
    std::size_t i = 0;
    while (i < text.size()) {
        // Blanking rather than erasing keeps the text's positions, and a // comment keeps its
        // newline.
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') {
                text[i++] = ' ';
            }
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            while (i < stop) {
                text[i++] = ' ';
            }
        } else {
            ++i;
        }
    }
    return text;
}

}  // namespace

MTLLibrary::MTLLibrary(const std::string& source) {
    const std::string text = withoutComments(source);
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isIdentifierCharacter(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && isIdentifierCharacter(text[i])) {
            ++i;
        }
        const std::string word = text.substr(start, i - start);
        if (word != "vertex" && word != "fragment") {
            continue;
        }
        // The declared name is the last word before the parameter list.
        const std::size_t open = text.find('(', i);
        if (open == std::string::npos) {
            // With no '(' left, no later keyword can have one either, so scanning stops.
            break;
        }
        std::size_t end = open;
        // Steps back over spaces and symbols, then over the name. Neither walk passes the keyword,
        // so "vertex float4 vs(" gives "vs" but "vertex(" gives nothing.
        while (end > i && !isIdentifierCharacter(text[end - 1])) {
            --end;
        }
        std::size_t begin = end;
        while (begin > i && isIdentifierCharacter(text[begin - 1])) {
            --begin;
        }
        if (begin < end) {
            _functions.emplace_back(text.substr(begin, end - begin),
                                    word == "vertex" ? MTLFunctionTypeVertex : MTLFunctionTypeFragment);
        }
        // Words between the keyword and '(' (types, attributes) are skipped; scanning goes on
        // inside the parameter list.
        i = open;
    }
}

std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& functionName) const {
    for (const MTLFunction& function : _functions) {
        if (function.name() == functionName) {
            // Returns a copy of the entry; with duplicate names the first one declared wins.
            return std::make_shared<MTLFunction>(function);
        }
    }
    return nullptr;
}

std::vector<std::string> MTLLibrary::functionNames() const {
    std::vector<std::string> names;
    for (const MTLFunction& function : _functions) {
        names.push_back(function.name());
    }
    return names;
}
