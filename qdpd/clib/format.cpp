// The format engine: printf-like directives appended to byte vectors, with
// clib's own justification ("+" right, "-" left, "=" centred), fields cut to
// their width, "%v" for byte vectors and "%U" for caller formatters.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clib.h"

namespace {

// Appends n bytes from p. The returned vector replaces s, because it may have moved.
uint8_t* put(uint8_t* s, const char* p, size_t n) {
    return vecAdd(s, reinterpret_cast<const uint8_t*>(p), n);
}
uint8_t* put(uint8_t* s, const char* p) {
    return put(s, p, std::strlen(p));
}

// Writes digits from the end of buf backwards, so they come out most significant first; 24 bytes
// hold the 20 decimal digits of the largest 64-bit value. The do-while still prints "0" for zero,
// and 255 in base 16 gives "ff".
uint8_t* putUnsigned(uint8_t* s, unsigned long long v, int base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[24];
    int n = 0;
    do {
        buf[sizeof(buf) - 1 - n++] = digits[v % base];
        v /= base;
    } while (v);
    return put(s, buf + sizeof(buf) - n, n);
}

// The exponent as "e%wd": no plus sign, no leading zeros.
void clibExponent(char* text, size_t& len) {
    // For example, "1.5e+07" becomes "1.5e7", "2e-05" becomes "2e-5", and a zero exponent loses
    // its sign, giving "e0". The rewrite is done in place and never makes the exponent longer;
    // text without an 'e' is left alone.
    char* e = static_cast<char*>(std::memchr(text, 'e', len));
    if (!e) return;
    char* p = e + 1;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exp = 0;
    for (; p < text + len; ++p) exp = exp * 10 + (*p - '0');
    len = static_cast<size_t>(e - text);
    len += static_cast<size_t>(std::snprintf(e, 8, "e%s%d", negative && exp ? "-" : "", exp));
}

// Infinity prints with an explicit sign, as "+infinity" or "-infinity".
uint8_t* putDouble(uint8_t* s, double d, char conv, int precision) {
    if (std::isinf(d)) {
        char text[] = {d < 0 ? '-' : '+', 0};
        return put(put(s, text), "infinity");
    }
    // The precision defaults to 6, and %g with precision 0 uses 1, both as C's printf does.
    if (precision < 0) precision = 6;
    char text[400];
    std::chars_format how = conv == 'e'   ? std::chars_format::scientific
                            : conv == 'f' ? std::chars_format::fixed
                                          : std::chars_format::general;
    if (conv == 'g' && precision == 0) precision = 1;
    // The last 8 bytes are held back so that clibExponent's snprintf, terminator included, stays
    // inside text. A failed conversion prints "?".
    auto r = std::to_chars(text, text + sizeof(text) - 8, d, how, precision);
    if (r.ec != std::errc()) return put(s, "?");
    size_t len = static_cast<size_t>(r.ptr - text);
    clibExponent(text, len);
    return put(s, text, len);
}

// Fits the bytes appended since start to the field.
uint8_t* fitField(uint8_t* s, uword start, int width, char justify, bool zeroFill,
                  bool signedField) {
    // A width of 0 or less leaves the field as it is. A longer field is cut to its first width
    // bytes, never widened; otherwise fill bytes are added at the end of the vector and the field
    // is rearranged inside it.
    uword len = vecLen(s) - start;
    if (width <= 0) return s;
    uword w = static_cast<uword>(width);
    if (len > w) return vecSetLen(s, static_cast<uint32_t>(start + w));
    if (len == w) return s;
    uword fill = w - len;
    // For example, with width 6 and "abc", '+' gives "   abc", '-' gives "abc   ", and '=' puts
    // the odd byte in front: fill 3, before 2, "  abc ".
    uword before = justify == '-' ? 0 : justify == '=' ? (fill + 1) / 2 : fill;
    // Zeros only in front of a right-justified field, and behind its sign:
    // zeros elsewhere would change the number.
    char pad = zeroFill && justify == '+' ? '0' : ' ';
    s = vecResize(s, static_cast<int64_t>(fill));
    uint8_t* field = s + start;
    uword skip = 0;
    // A leading sign stays first: "-42" zero-filled to width 6 has skip 1 and before 3, so the
    // digits move to the end and zeros fill the gap, giving "-00042".
    if (pad == '0' && signedField && len && (field[0] == '-' || field[0] == '+')) skip = 1;
    std::memmove(field + skip + before, field + skip, len - skip);
    std::memset(field + skip, pad, before);
    std::memset(field + before + len, ' ', fill - before);
    return s;
}

}  // namespace

// Each directive is parsed in order: a justification flag, '0', the width (digits, or '*' from the
// arguments, where a negative value means left-justify), '.' and a precision (digits or '*'), then
// a length. "ll" and "L" read 64-bit integers; "l" and "w" are accepted and ignored. s may be null
// to start a new vector.
uint8_t* va_clibFormat(uint8_t* s, const char* fmt, va_list* args) {
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            // Copies a run of literal text, up to the next '%', with a single append.
            const char* run = f;
            while (f[1] && f[1] != '%') ++f;
            s = put(s, run, static_cast<size_t>(f - run + 1));
            continue;
        }
        char c = *++f;
        if (c == '%') {
            s = put(s, "%");
            continue;
        }
        char justify = '+';
        if (c == '+' || c == '-' || c == '=') {
            justify = c;
            c = *++f;
        }
        bool zeroFill = false;
        if (c == '0') {
            zeroFill = true;
            c = *++f;
        }
        int width = 0;
        if (c == '*') {
            width = va_arg(*args, int);
            c = *++f;
        } else {
            while (c >= '0' && c <= '9') {
                width = width * 10 + (c - '0');
                c = *++f;
            }
        }
        if (width < 0) {
            justify = '-';
            width = -width;
        }
        int precision = -1;
        if (c == '.') {
            c = *++f;
            precision = 0;
            if (c == '*') {
                precision = va_arg(*args, int);
                c = *++f;
            } else {
                while (c >= '0' && c <= '9') {
                    precision = precision * 10 + (c - '0');
                    c = *++f;
                }
            }
        }
        bool wide = false;
        if (c == 'l' && f[1] == 'l') {
            wide = true;
            f += 2;
        } else if (c == 'L') {
            wide = true;
            ++f;
        } else if (c == 'l' || c == 'w') {
            ++f;
        }
        c = *f;
        // A format that ends inside a directive stops here, with no output for that directive.
        if (!c) break;
        // Remembers where this field starts, so fitField pads or cuts only what this directive
        // appends, including output from a %U formatter.
        uword start = vecLen(s);
        bool signedField = false;
        switch (c) {
            case 'c': {
                char ch = static_cast<char>(va_arg(*args, int));
                s = put(s, &ch, 1);
                break;
            }
            case 'd': {
                // A negative value is negated as unsigned, so the most negative 64-bit value
                // prints without overflow.
                long long v = wide ? va_arg(*args, long long) : va_arg(*args, int);
                if (v < 0) s = put(s, "-");
                s = putUnsigned(s,
                                v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                      : static_cast<unsigned long long>(v),
                                10, false);
                // Marks the field as signed, so zero fill goes after a leading minus.
                signedField = true;
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long v =
                    wide ? va_arg(*args, unsigned long long) : va_arg(*args, unsigned);
                s = putUnsigned(s, v, c == 'u' ? 10 : 16, c == 'X');
                break;
            }
            case 'e':
            case 'f':
            case 'g':
                // 'e', 'f' and 'g' all read a double; C's variadic promotion turns a float
                // argument into a double as well.
                s = putDouble(s, va_arg(*args, double), c, precision);
                signedField = true;
                break;
            case 'p':
                // The whole pointer: on this host it is wider than 32 bits.
                s = putUnsigned(put(s, "0x"), reinterpret_cast<uword>(va_arg(*args, void*)), 16,
                                false);
                break;
            case 's': {
                const char* text = va_arg(*args, const char*);
                // A null string prints "(nil)". With a precision, strnlen reads at most that many
                // bytes, so the text need not end within them.
                if (!text) text = "(nil)";
                size_t n = precision >= 0 ? strnlen(text, static_cast<size_t>(precision))
                                          : std::strlen(text);
                s = put(s, text, n);
                break;
            }
            case 'v': {
                // A byte vector carries its own length, so no bytes past it are read; the
                // precision limits how many are copied.
                const uint8_t* v = va_arg(*args, const uint8_t*);
                uword n = vecLen(v);
                if (precision >= 0 && n > static_cast<uword>(precision))
                    n = static_cast<uword>(precision);
                if (n) s = vecAdd(s, v, n);
                break;
            }
            case 'U': {
                // The formatter reads its own arguments from the same list, so directives after %U
                // get the arguments that follow those it took. Its output is fitted to the width
                // like any other field.
                ClibFormatFn fn = va_arg(*args, ClibFormatFn);
                s = fn(s, args);
                break;
            }
            default: {
                // An unknown conversion frees everything built so far, including the caller's s,
                // and returns a new vector holding only the message.
                vecFree(s);
                char text[] = {c, 0};
                return clibFormat(nullptr, "**** CLIB unknown format `%%%s' ****", text);
            }
        }
        s = fitField(s, start, width, justify, zeroFill, signedField);
    }
    return s;
}

uint8_t* clibFormat(uint8_t* s, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    s = va_clibFormat(s, fmt, &va);
    va_end(va);
    return s;
}

// Returns the count fwrite reports, which is short when the write fails.
uword clibFformat(FILE* f, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    uint8_t* s = va_clibFormat(nullptr, fmt, &va);
    va_end(va);
    uword n = fwrite(s, 1, vecLen(s), f);
    vecFree(s);
    return n;
}

uword clibFdformat(int fd, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    uint8_t* s = va_clibFormat(nullptr, fmt, &va);
    va_end(va);
    uword done = 0;
    // Loops because write may take fewer bytes than asked. It stops at the first error or
    // zero-byte write and returns how many bytes went out.
    while (done < vecLen(s)) {
        ssize_t n = write(fd, s + done, vecLen(s) - done);
        if (n <= 0) break;
        done += static_cast<uword>(n);
    }
    vecFree(s);
    return done;
}
