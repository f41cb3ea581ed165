// Writes a sample set of the gui's language files, in their handset formats:
//   3860-phrases.bin     English overrides and additions
//   3860-dictionary.bin  a German dictionary of a few phrases (Latin-1 text)
//   3860-vesk.bin        German key maps of the text input
// Phrase file and dictionary: 72-byte records {int32 id, little-endian; 68
// bytes of zero-terminated text}, ended by a record with id 0.  Key maps:
// five 540-byte blocks, each a name and, from byte 14, twelve 44-byte entries
// (keys 0-9, STAR, POUND; the last one ends with the block, after 42 bytes).
//
// The handset root installs none of them (gui runs without them); tests and
// developers copy them to /etc.
//
// With --english, the set an English handset ships with instead: no phrase
// overrides, no translations, and the key maps gui has built in (the booted
// handset of ./run-handset finds these in /etc).
//
//   mklangfiles [--english] OUTPUT_DIRECTORY
#include <stdio.h>
#include <string.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Phrase {
    int32_t id;
    const char* text;
};

constexpr Phrase kPhrases[] = {
    {7000, "Searching for networks..."},
    {9001, "Handset ready"},
};

constexpr Phrase kGerman[] = {
    {341, "1 Tag, "},
    {342, "%d Tage, "},
    {500, "DHCP-Adresse freigegeben"},
    {602, "Ja"},
    {603, "Nein"},
    {5838, "Tastatur gesperrt!"},
    {5839, "Tastatur entsperrt!"},
    {5845, "USB-Ger\xE4t verbunden!"},
    {5944, "Klingelton aus!"},
};

struct Block {
    const char* name;
    const char* keys[12];
};

constexpr Block kEnglishMaps[5] = {
    {"Alpha",
     {"0 ,.'\"|_~`", "1!@<>$%^&", "abc2ABC", "def3DEF", "ghi4GHI", "jkl5JKL", "mno6MNO",
      "pqrs7PQRS", "tuv8TUV", "wxyz9WXYZ", "*+-/=\\:;", "#?()[]{}"}},
    {"Upper", {" ", " ", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", " ", " "}},
    {"Lower", {" ", " ", "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz", " ", " "}},
    {"Equation", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*/(.", "+-)^"}},
    {"", {}},  // a spare block
};

constexpr Block kKeyMaps[5] = {
    {"Alpha",
     {"0 ,.'\"|_~`", "1!@<>$%^&",
      "abc2\xE4"
      "ABC\xC4",
      "def3DEF", "ghi4GHI", "jkl5JKL", "mno6\xF6MNO\xD6", "pqrs7\xDFPQRS", "tuv8\xFCTUV\xDC",
      "wxyz9WXYZ", "*+-/=\\:;", "#?()[]{}"}},
    {"Upper",
     {" ", " ", "ABC\xC4", "DEF", "GHI", "JKL", "MNO\xD6", "PQRS", "TUV\xDC", "WXYZ", " ", " "}},
    {"Lower",
     {" ", " ", "abc\xE4", "def", "ghi", "jkl", "mno\xF6", "pqrs\xDF", "tuv\xFC", "wxyz", " ",
      " "}},
    {"Equation", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*/(.", "+-)^"}},
    {"Symbols",  // a block of a map the handset does not have: skipped
     {".", ",", "?", "!", "-", "+", "=", "/", "(", ")", "*", "#"}},
};

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        fclose(f) != 0) {
        fprintf(stderr, "mklangfiles: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::vector<unsigned char> phraseRecords(const Phrase* phrases, size_t n) {
    std::vector<unsigned char> out;
    auto record = [&out](int32_t id, const char* text) {
        unsigned char r[72] = {};
        for (int i = 0; i < 4; ++i)
            r[i] = static_cast<unsigned char>(static_cast<uint32_t>(id) >> (8 * i));
        strncpy(reinterpret_cast<char*>(r + 4), text, 67);
        out.insert(out.end(), r, r + sizeof r);
    };
    for (size_t i = 0; i < n; ++i) record(phrases[i].id, phrases[i].text);
    record(0, "");
    return out;
}

std::vector<unsigned char> keyMapFile(const Block (&maps)[5]) {
    std::vector<unsigned char> out(5 * 540, 0);
    for (int b = 0; b < 5; ++b) {
        unsigned char* block = out.data() + 540 * b;
        strncpy(reinterpret_cast<char*>(block), maps[b].name, 13);
        for (int k = 0; k < 12; ++k)
            if (maps[b].keys[k] != nullptr)
                strncpy(reinterpret_cast<char*>(block + 14 + 44 * k), maps[b].keys[k], 41);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool english = argc == 3 && strcmp(argv[1], "--english") == 0;
    if (argc != 2 && !english) {
        fprintf(stderr, "usage: mklangfiles [--english] OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    if (english)
        return writeFile(dir + "/3860-phrases.bin", phraseRecords(nullptr, 0)) &&
                       writeFile(dir + "/3860-dictionary.bin", phraseRecords(nullptr, 0)) &&
                       writeFile(dir + "/3860-vesk.bin", keyMapFile(kEnglishMaps))
                   ? 0
                   : 1;
    return writeFile(dir + "/3860-phrases.bin", phraseRecords(kPhrases, std::size(kPhrases))) &&
                   writeFile(dir + "/3860-dictionary.bin",
                             phraseRecords(kGerman, std::size(kGerman))) &&
                   writeFile(dir + "/3860-vesk.bin", keyMapFile(kKeyMaps))
               ? 0
               : 1;
}
