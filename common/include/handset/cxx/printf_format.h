// Whether a text from outside (a translated phrase) may be used as a printf
// format in place of the format the caller's arguments were written for.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace handset::cxx {

// The argument each conversion of a format takes, as one text ("d,ls,*d,"),
// or false for a format that must not be used: %n, positional arguments, or
// a conversion printf does not know.
inline bool printfConversions(const char* f, std::string& sig) {
    sig.clear();
    for (; *f != '\0'; ++f) {
        if (*f != '%') continue;
        ++f;
        if (*f == '%') continue;
        while (*f != '\0' && std::strchr("-+ #0'", *f) != nullptr) ++f;
        if (*f == '*') {
            sig += '*';
            ++f;
        }
        while (std::isdigit(static_cast<unsigned char>(*f))) ++f;
        if (*f == '$') return false;
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                sig += '*';
                ++f;
            }
            while (std::isdigit(static_cast<unsigned char>(*f))) ++f;
        }
        while (*f != '\0' && std::strchr("hlLqjzt", *f) != nullptr) sig += *f++;
        switch (*f) {
            case 'd':
            case 'i':
                sig += 'd';
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                sig += 'u';
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                sig += 'f';
                break;
            case 'c':
            case 's':
            case 'p':
                sig += *f;
                break;
            default:  // 'n', the end of the text, or anything unknown
                return false;
        }
        sig += ',';
    }
    return true;
}

// True when format takes exactly the arguments of reference (a format known
// to be safe for them).
inline bool sameConversions(const char* format, const char* reference) {
    std::string want, have;
    return printfConversions(reference, want) && printfConversions(format, have) && have == want;
}

}  // namespace handset::cxx
