// Writes libhandset's built-in phrase table (guiPhrases) from data/phrases.txt:
// lines "ID "TEXT"" (\" and \\ inside the quotes), blank lines and # comments.
// Ids are positive and unique; the table is sorted by id and ended by {"", 0}.
//
//   mkphrases PHRASES_TXT OUTPUT_CPP
#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

// The text between the quotes of `rest`, or nothing when it is not one
// quoted text of printable characters.
std::optional<std::string> quoted(const std::string& rest) {
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return std::nullopt;
    std::string text;
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
        char c = rest[i];
        if (!std::isprint(static_cast<unsigned char>(c))) return std::nullopt;
        if (c == '"') return std::nullopt;  // an unescaped quote inside
        if (c == '\\') {
            if (i + 2 >= rest.size()) return std::nullopt;
            c = rest[++i];
            if (c != '"' && c != '\\') return std::nullopt;
        }
        text += c;
    }
    return text;
}

std::string cString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mkphrases PHRASES_TXT OUTPUT_CPP\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::map<long, std::string> phrases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const std::string id = line.substr(0, space);
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(id.c_str(), &end, 10);
        std::optional<std::string> text;
        if (space != std::string::npos) text = quoted(line.substr(space + 1));
        if (id.empty() || *end != '\0' || errno != 0 || value <= 0 || value > INT32_MAX || !text) {
            fprintf(stderr, "%s:%d: not ID \"TEXT\"\n", argv[1], number);
            return 1;
        }
        if (!phrases.emplace(value, *text).second) {
            fprintf(stderr, "%s:%d: id %ld given twice\n", argv[1], number, value);
            return 1;
        }
    }

    std::string out =
        "// Made by data/mkphrases from data/phrases.txt; edit that file instead.\n"
        "#include \"handset/phrases.h\"\n\n"
        "extern \"C\" HANDSET_API const GuiPhrase guiPhrases[] = {\n";
    for (const auto& [id, text] : phrases)
        out += "    {" + cString(text) + ", " + std::to_string(id) + "},\n";
    out += "    {\"\", 0},\n};\n";
    std::ofstream file(argv[2], std::ios::trunc);
    file << out;
    if (!file.flush()) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
