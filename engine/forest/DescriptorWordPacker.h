#pragma once

#include <vector>

namespace keldra {

// Turns descriptor bytes into a forest's 32-bit words, four bytes a word with the first the most
// significant. The bytes of every append form one running sequence, so a descriptor whose length
// is no multiple of four continues into the next one's word; bytes that never complete a word
// are dropped. The words go to the vector given, which the packer only appends to.
class DescriptorWordPacker {
public:
    explicit DescriptorWordPacker(std::vector<unsigned>& words) : _words(words) {}

    void append(const std::vector<unsigned char>& bytes) {
        for (const unsigned char byte : bytes) {
            _word = _word << 8 | byte;
            if (++_pending == 4) {
                _words.push_back(_word);
                _word = 0;
                _pending = 0;
            }
        }
    }

private:
    std::vector<unsigned>& _words;
    unsigned _word = 0;
    int _pending = 0;
};

}  // namespace keldra
