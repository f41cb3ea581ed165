// The scanning engine: matches input bytes against a format, storing what
// the directives read.  A failed scan puts the input back where it was.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "clib.h"

namespace {

// Each fill reads at most this many bytes onto the end of the buffer.
constexpr uword kFillBytes = 4096;

// Space, tab, CR and LF; a blank in a format matches any run of these.
bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Makes sure a byte is available at the position; refills when needed.
bool ensure(ClibInput* in) {
    // Refills until a byte is present at index. With no fill function, the end of the buffer is
    // the end of the input.
    while (in->index >= vecLen(in->buffer)) {
        if (!in->fill) return false;
        // Drop what no saved position can go back to.
        uword keep = vecLen(in->saved) ? in->saved[0] : in->index;
        // saved[0] is the start of the outermost running scan, and no later mark or index lies
        // before it; with no scan running, everything before index goes. Example: index 4096 and
        // saved {4090} give keep 4090, leaving index 6 and saved {0}.
        if (keep) {
            vecDelete(in->buffer, static_cast<uint32_t>(keep), 0);
            in->index -= keep;
            // Marks shift with the bytes, so they still name the same position; this is why
            // va_clibUnformat reads its mark back from saved.
            for (uword i = 0; i < vecLen(in->saved); ++i) in->saved[i] -= keep;
        }
        // A fill that returns 0, at end of file or on a read error, ends the input.
        if (!in->fill(in)) return false;
    }
    return true;
}
// Returns the byte as 0 to 255, or -1 at the end, so callers can test for the end in the same
// comparison.
int peek(ClibInput* in) {
    return ensure(in) ? in->buffer[in->index] : -1;
}

// Lowercase letters are 10 to 35. Uppercase ones match them below base 36 and take 36 to 61 from
// base 36 up, then '/' is 62 and '?' is 63. 99 marks bytes that are no digit. Any value not below
// the base gives -1, so '8' ends an octal number.
int digitValue(int c, int base) {
    int d = 99;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'z')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        d = c - 'A' + (base < 36 ? 10 : 36);
    else if (c == '/')
        d = 62;
    else if (c == '?')
        d = 63;
    return d < base ? d : -1;
}

// Digits of the base into *value; at least one, and no more than 32 bits.
bool number(ClibInput* in, int base, uint32_t* value) {
    uint64_t v = 0;
    int digits = 0;
    for (int d; (d = digitValue(peek(in), base)) >= 0; ++in->index, ++digits) {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > 0xffffffffu) return false;
    }
    *value = static_cast<uint32_t>(v);
    return digits > 0;
}

// '+' is always accepted, '-' only when allowMinus. Negation wraps modulo 2^32, so "-42" stores
// 4294967254. A sign with no digits fails.
bool signedNumber(ClibInput* in, int base, bool allowMinus, uint32_t* value) {
    bool negative = false;
    int c = peek(in);
    if (c == '+' || (allowMinus && c == '-')) {
        negative = c == '-';
        ++in->index;
    }
    if (!number(in, base, value)) return false;
    if (negative) *value = 0u - *value;
    return true;
}

// Widths other than 1, 2 and 8 store four bytes. Width 8 zero-extends, so a scanned -1 becomes
// 0x00000000ffffffff.
void storeSized(void* p, int width, uint32_t v) {
    switch (width) {
        case 1:
            *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
            break;
        case 2:
            *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
            break;
        case 8:
            *static_cast<uint64_t*>(p) = v;
            break;
        default:
            *static_cast<uint32_t*>(p) = v;
            break;
    }
}

// Collects sign, digits, point, fraction and exponent into text and parses it with strtod. take
// reads buffer[index] unchecked, so every take follows a peek that made the byte available.
bool scanDouble(ClibInput* in, double* out) {
    std::string text;
    auto take = [&] { text += static_cast<char>(in->buffer[in->index++]); };
    auto digits = [&] {
        int n = 0;
        for (int c; (c = peek(in)) >= '0' && c <= '9'; ++n) take();
        return n;
    };
    if (peek(in) == '+' || peek(in) == '-') take();
    int n = digits();
    if (peek(in) == '.') {
        take();
        n += digits();
    }
    // Needs at least one digit before or after the point, so "." or "-" alone fails.
    if (!n) return false;
    // An 'e' counts only with digits after it. Otherwise index and text go back to before it,
    // which is how "7e" scans 7 and leaves "e".
    if (peek(in) == 'e' || peek(in) == 'E') {
        uword mark = in->index;
        std::string before = text;
        take();
        if (peek(in) == '+' || peek(in) == '-') take();
        if (!digits()) {  // not an exponent after all
            in->index = mark;
            text = before;
        }
    }
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

// "%s": up to whitespace or the terminator; "{...}" with nesting.
bool scanString(ClibInput* in, int terminator, uint8_t** out) {
    uint8_t* s = nullptr;
    if (peek(in) == '{') {
        ++in->index;
        int depth = 1;
        for (int c; (c = peek(in)) >= 0; ++in->index) {
            if (c == '\\') {
                ++in->index;
                if ((c = peek(in)) < 0) break;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                ++in->index;
                *out = s ? s : vecResize(s, 0);
                return true;
            }
            uint8_t b = static_cast<uint8_t>(c);
            s = vecAdd1(s, b);
        }
        // An unclosed brace fails and frees what was gathered.
        vecFree(s);
        return false;
    }
    for (int c; (c = peek(in)) >= 0; ++in->index) {
        // The terminator is tested before the escape, so an escaped terminator or blank stays in
        // the string.
        if (terminator ? c == terminator : isBlank(c)) break;
        if (c == '\\') {
            ++in->index;
            if ((c = peek(in)) < 0) break;
        }
        uint8_t b = static_cast<uint8_t>(c);
        s = vecAdd1(s, b);
    }
    // An empty word fails, so a bare %s needs at least one byte.
    if (!s) return false;
    *out = s;
    return true;
}

// The items matched, or -1.  Strings stored so far are listed in made.
int scan(ClibInput* in, const char* fmt, va_list* args, uint8_t**** made) {
    int items = 0;
    for (const char* f = fmt; *f; ++f) {
        // A run of blanks in the format matches any amount of blank input, including none.
        if (isBlank(static_cast<unsigned char>(*f))) {
            while (f[1] && isBlank(static_cast<unsigned char>(f[1]))) ++f;
            while (isBlank(peek(in))) ++in->index;
            continue;
        }
        if (*f != '%') {
            // Literal bytes must match exactly.
            if (peek(in) != static_cast<unsigned char>(*f)) return -1;
            ++in->index;
            continue;
        }
        char c = *++f;
        // 'w' is skipped, so "%wd" scans as "%d".
        if (c == 'w') c = *++f;
        bool ok = true;
        switch (c) {
            case '%':
                ok = peek(in) == '%';
                if (ok) ++in->index;
                // %% cancels the ++items below, so it counts as no item.
                --items;
                break;
            case 'd':
            case 'x':
            case 'o':
            case 'b': {
                int base = c == 'd' ? 10 : c == 'x' ? 16 : c == 'o' ? 8 : 2;
                auto* p = va_arg(*args, uint32_t*);
                uint32_t v;
                // Only 'd' lets a minus through.
                ok = signedNumber(in, base, c == 'd', &v);
                if (ok) *p = v;
                break;
            }
            case 'D':
            case 'X': {
                // The width comes first, then the pointer; the width picks the store in
                // storeSized.
                int width = va_arg(*args, int);
                void* p = va_arg(*args, void*);
                uint32_t v;
                ok = signedNumber(in, c == 'D' ? 10 : 16, c == 'D', &v);
                if (ok) storeSized(p, width, v);
                break;
            }
            case 'f': {
                auto* p = va_arg(*args, double*);
                ok = scanDouble(in, p);
                break;
            }
            case 's': {
                auto** p = va_arg(*args, uint8_t**);
                char next = f[1];
                // The next format byte ends the string unless it is a space, tab, '%' or the end
                // of the format. Those leave 0, so any blank ends it. In "%s=%s," the first string
                // ends at '=' and the second at ','.
                int terminator = next && next != ' ' && next != '\t' && next != '%'
                                     ? static_cast<unsigned char>(next)
                                     : 0;
                ok = scanString(in, terminator, p);
                if (ok) *made = vecAdd1(*made, p);
                break;
            }
            case 'U': {
                auto fn = va_arg(*args, ClibUnformatFn);
                // The function reads its own arguments from the same list, so the arguments after
                // it stay in step; a nonzero return means it matched.
                ok = fn(in, args) != 0;
                break;
            }
            case '=':
            case '|': {
                auto* p = va_arg(*args, uword*);
                uword v = va_arg(*args, uword);
                // %= and %| read nothing from the input, cannot fail, and count as an item.
                if (c == '=')
                    *p = v;
                else
                    *p |= v;
                break;
            }
            default:
                // An unknown conversion fails the whole scan.
                ok = false;
                break;
        }
        if (!ok) return -1;
        ++items;
    }
    return items;
}

// Grows the buffer by kFillBytes and reads into the new tail, retrying if interrupted. An error is
// treated as end of file, and len is then trimmed to the bytes actually read.
uword fillFromFd(ClibInput* in) {
    uword old = vecLen(in->buffer);
    in->buffer = vecResize(in->buffer, kFillBytes);
    ssize_t n;
    do n = read(in->fd, in->buffer + old, kFillBytes);
    while (n < 0 && errno == EINTR);
    if (n < 0) n = 0;
    vecHeaderOf(in->buffer)->len = static_cast<uint32_t>(old + static_cast<uword>(n));
    return static_cast<uword>(n);
}

}  // namespace

// Pushes the start index onto saved, so ensure keeps the bytes from here on; nested scans through
// %U push their own. On failure, index returns to the mark, and every string stored is freed and
// its pointer cleared, so the caller gets 0 and has nothing to free.
uword va_clibUnformat(ClibInput* in, const char* fmt, va_list* args) {
    in->saved = vecAdd1(in->saved, in->index);
    uint8_t*** made = nullptr;
    int items = scan(in, fmt, args, &made);
    // The mark is read after the scan because refills may have shifted it; the pop below just
    // shortens saved.
    uword mark = in->saved[vecLen(in->saved) - 1];
    vecHeaderOf(in->saved)->len--;
    if (items < 0) {
        in->index = mark;
        for (uword i = 0; i < vecLen(made); ++i) {
            vecFree(*made[i]);
            *made[i] = nullptr;
        }
        items = 0;
    }
    vecFree(made);
    return static_cast<uword>(items);
}

// The variadic form over va_clibUnformat. The list is passed by pointer so that %U functions
// consume from it.
uword clibUnformat(ClibInput* in, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    uword n = va_clibUnformat(in, fmt, &va);
    va_end(va);
    return n;
}

// Joins the arguments with single spaces. With no fill function, the end of the joined text ends
// the input.
void clibUnformatInit(ClibInput* in, int argc, char** argv) {
    *in = ClibInput{};
    for (int i = 0; i < argc; ++i) {
        if (i) in->buffer = vecAdd1(in->buffer, uint8_t{' '});
        in->buffer =
            vecAdd(in->buffer, reinterpret_cast<const uint8_t*>(argv[i]), std::strlen(argv[i]));
    }
}

// Copies length bytes, so text need not outlive the input and may contain zero bytes.
void clibUnformatInitString(ClibInput* in, const char* text, uword length) {
    *in = ClibInput{};
    in->buffer = vecAdd(in->buffer, reinterpret_cast<const uint8_t*>(text), length);
}

// Nothing is read until the first peek needs a byte. The descriptor is not closed here; the caller
// closes it.
void clibUnformatFill(ClibInput* in, int fd) {
    *in = ClibInput{};
    in->fd = fd;
    in->fill = fillFromFd;
}

// Frees both vectors and clears the struct, so it can be initialised again.
void clibUnformatFree(ClibInput* in) {
    vecFree(in->buffer);
    vecFree(in->saved);
    *in = ClibInput{};
}

// On descriptor input this may block in read while it learns whether more bytes will come.
bool clibUnformatAtEnd(ClibInput* in) {
    return peek(in) < 0;
}
