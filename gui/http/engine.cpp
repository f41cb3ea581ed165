// The HTTP client's protocol engine: request texts, response headers and
// bodies, dates and the cookie jar.  No sockets here: the threads feed it
// what they receive, and tests feed it directly.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/http_internal.h"
#include "libhandset.h"
#include "widgets/widgets.h"

namespace {

// Each of these header constants is a complete line that already ends in CR LF, so httpRequestText
// appends them as they are. The accept list and the phone lines go into both GET and POST
// requests.
constexpr const char* kAccept =
    "Accept: x-OrvexIPPhone/Directory, x-OrvexIPPhone/Execute, x-OrvexIPPhone/IconMenu, "
    "x-OrvexIPPhone/IconFileMenu, x-OrvexIPPhone/Image, x-OrvexIPPhone/ImageFile, "
    "x-OrvexIPPhone/GraphicMenu, x-OrvexIPPhone/GraphicFileMenu, x-OrvexIPPhone/Input, "
    "x-OrvexIPPhone/Menu, x-OrvexIPPhone/Text, image/png, text/*\r\n";
constexpr const char* kPhoneLines =
    "x-OrvexIPPhoneModelName: VX-3860W\r\n"
    "x-OrvexIPPhoneDisplay: 176, 140, 16, C\r\n"
    "x-OrvexIPPhoneSDKVersion: 4.1.3\r\n";
constexpr const char* kUserAgent = "User-Agent: Allegro-Software-WebClient/3.12\r\n";
constexpr size_t kCookieLineMax = 128;  // with its terminating zero
constexpr size_t kPostAnswerMax = 64;   // longer is not "AUTHORIZED" anyway

// This mutex guards jar and jarHosts together. Every function that reads or writes either array
// takes it first.
std::mutex jarMutex;
HttpCookie jar[kCookieSlots];
// jarHosts runs parallel to jar: index i holds the host for slot i. A slot whose name is empty is
// free, whatever its host says.
char jarHosts[kCookieSlots][kHttpHostMax + 1];  // the host that set each cookie

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Copies text into dest and truncates it to size - 1 bytes. dest is always zero-terminated, so
// size must be at least 1. For example, size 4 and "hello" give "hel".
void copyCut(char* dest, size_t size, std::string_view text) {
    const size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(dest, text.data(), n);  // an empty view may have no data
    dest[n] = '\0';
}

// Bytes that may not go into a request line or a Cookie line as they are.
bool unsafeByte(unsigned char c) {
    // Control bytes, the space and DEL count as unsafe. Bytes from 0x80 up pass through unchanged.
    return c < 0x21 || c == 0x7F;
}

// Each unsafe byte becomes %XY in upper-case hex. For example, a space (0x20) gives c >> 4 = 2 and
// c & 15 = 0, so "a b" becomes "a%20b". A null path gives an empty result.
std::string encodePath(const char* path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (unsafeByte(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string hostPort(const char* host, uint16_t port) {
    std::string out = host;
    // Port 80 is left out, so ("srv", 80) gives "srv" and ("srv", 8080) gives "srv:8080".
    if (port != 80) out += ":" + std::to_string(port);
    return out;
}

// The host whose cookies a request carries and stores: the URL's host.
const char* cookieHost(const HttpRequest* request) {
    // When the request goes through a proxy, originHost holds the URL's host and host holds the
    // proxy. Cookies are then keyed by the origin, not by the proxy.
    return request->originHost[0] != '\0' ? request->originHost : request->host;
}

std::string acceptLanguageAndCharset() {
    UISettings ui{};
    getUISettings(&ui);
    // strnlen keeps the copy inside the field even when the field has no terminating zero.
    std::string language(ui.userLocaleName, strnlen(ui.userLocaleName, sizeof ui.userLocaleName));
    if (language.empty()) language = "en";
    // Only the first underscore is replaced, so a locale such as "de_DE" is sent as "de-DE".
    if (const size_t at = language.find('_'); at != std::string::npos) language[at] = '-';
    const std::string charset(ui.userLocaleCharSet,
                              strnlen(ui.userLocaleCharSet, sizeof ui.userLocaleCharSet));
    char line[160];
    // A charset of "iso-8859-1" gives "Accept-Charset: utf-8,iso-8859-1;q=0.8". snprintf cuts
    // anything past 159 characters.
    std::snprintf(line, sizeof line, "%s utf-8,%s;q=0.8\r\n", "Accept-Charset:", charset.c_str());
    return "Accept-Language: " + language + "\r\n" + line;
}

// Where a cookie value (or its path) ends: at ";", else at the first blank,
// tab, CR or LF in that order of preference; npos drops the cookie.
size_t cookieValueEnd(std::string_view text) {
    // For example, "42; path=/a" ends at 2. A bare "42" with no terminator returns npos, which is
    // why the SET-COOKIE handler appends "\n" before storing.
    if (const size_t semi = text.find(';'); semi != std::string_view::npos) return semi;
    for (char c : {' ', '\t', '\r', '\n'})
        if (const size_t at = text.find(c); at != std::string_view::npos) return at;
    return std::string_view::npos;
}

bool anyUnsafe(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return unsafeByte(static_cast<unsigned char>(c)); });
}

// Trace for "  sid=42; Path=/app\n": the blanks are skipped and the name is "sid". The value ends
// at the ';', so it is "42". The attribute scan then finds "Path=" regardless of case, and the
// path ends at the LF, giving "/app" with anyPath 0. A path of "/" or no path at all leaves
// anyPath 1.
void storeCookie(const char* host, const char* value) {
    std::string_view text = value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    const size_t eq = text.find('=');
    if (text.empty() || eq == std::string_view::npos) return;
    const std::string_view name = text.substr(0, eq);
    std::string_view rest = text.substr(eq + 1);
    const size_t valueEnd = cookieValueEnd(rest);
    if (valueEnd == std::string_view::npos) return;
    const std::string_view cookieValue = rest.substr(0, valueEnd);
    rest.remove_prefix(valueEnd);
    HttpCookie cookie{};
    copyCut(cookie.name, sizeof cookie.name, name);
    copyCut(cookie.value, sizeof cookie.value, cookieValue);
    cookie.anyPath = 1;
    std::string_view path;
    // The first "path=" anywhere after the value is taken. If that path has no end, the whole
    // cookie is dropped.
    for (size_t at = 0; at + 5 <= rest.size(); ++at) {
        if (strncasecmp(rest.data() + at, "path=", 5) != 0) continue;
        const std::string_view after = rest.substr(at + 5);
        const size_t end = cookieValueEnd(after);
        if (end == std::string_view::npos) return;
        path = after.substr(0, end);
        copyCut(cookie.path, sizeof cookie.path, path);
        cookie.anyPath = path == "/" ? 1 : 0;
        break;
    }
    // Such bytes would go back out inside a Cookie line.
    if (name.empty() || anyUnsafe(name) || anyUnsafe(cookieValue) || anyUnsafe(path)) return;
    std::lock_guard lock(jarMutex);
    int free = -1;
    for (int i = 0; i < kCookieSlots; ++i) {
        HttpCookie& slot = jar[i];
        if (slot.name[0] == '\0') {
            if (free < 0) free = i;
            continue;
        }
        // Two cookies share a scope when both apply to any path, or when both are bound to the
        // same exact path. An any-path cookie never replaces a path-bound one of the same name.
        const bool sameScope =
            (slot.anyPath != 0 && cookie.anyPath != 0) ||
            (slot.anyPath == 0 && cookie.anyPath == 0 && std::strcmp(slot.path, cookie.path) == 0);
        // A cookie with the same name, scope and host overwrites its slot in place. Otherwise it
        // goes into the lowest free slot seen during the scan.
        if (std::strcmp(slot.name, cookie.name) == 0 && sameScope &&
            std::strcmp(jarHosts[i], host) == 0) {
            slot = cookie;
            return;
        }
    }
    // A cookie that fits nowhere is dropped without any signal. Existing cookies are kept.
    if (free < 0) return;  // the jar is full
    jar[free] = cookie;
    copyCut(jarHosts[free], sizeof jarHosts[free], host);
}

// Builds "Cookie: a=1; b=2\r\n" from the cookies whose stored host matches exactly. It returns an
// empty string when no cookie qualifies.
std::string cookieLine(const char* host, const char* path) {
    std::string line = "Cookie: ";
    bool any = false;
    std::lock_guard lock(jarMutex);
    for (int i = 0; i < kCookieSlots; ++i) {
        const HttpCookie& slot = jar[i];
        if (slot.name[0] == '\0' || std::strcmp(jarHosts[i], host) != 0) continue;
        // Request paths arrive without their leading '/', because httpRequestText adds it. The
        // stored scope drops its own leading '/' to match. For example, scope "/app" becomes
        // "app", which prefixes "app/list".
        const char* scope = slot.path[0] == '/' ? slot.path + 1 : slot.path;
        if (slot.anyPath == 0 && std::strncmp(path, scope, std::strlen(scope)) != 0) continue;
        std::string pair = std::string(any ? "; " : "") + slot.name + "=" + slot.value;
        // The limit counts the pair, the CR LF and a terminating zero. A pair that would overflow
        // kCookieLineMax is skipped, but a shorter one later in the jar may still fit.
        if (line.size() + pair.size() + 2 + 1 > kCookieLineMax) continue;
        line += pair;
        any = true;
    }
    return any ? line + "\r\n" : std::string();
}

int32_t decimalOrMinus(std::string_view text) {
    // Plain decimal digits up to 2^31-1; anything else is not a length.
    if (text.empty() || text.size() > 10) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value > INT32_MAX ? -1 : int32_t(value);
}

std::string_view skipBlanks(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

std::string_view trimmed(std::string_view value) {
    value = skipBlanks(value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

// Only these four statuses let a Location header replace the URL.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

void setUrl(HttpRequest* request, std::string_view url) {
    copyCut(request->url, sizeof request->url, url);
    // The path is cleared so that no caller uses it while it still points at text that has since
    // been overwritten.
    request->path = nullptr;  // it pointed into the old URL
}

void refreshHeader(HttpRequest* request, std::string_view value) {
    const size_t semi = value.find(';');
    uint32_t seconds = 0;
    for (char c : value.substr(0, semi))
        if (c >= '0' && c <= '9')
            seconds = std::min<uint32_t>(seconds * 10 + uint32_t(c - '0'), 65535);
    request->refreshSeconds = uint16_t(seconds);
    if (semi == std::string_view::npos) return;
    std::string_view rest = value.substr(semi + 1);
    const size_t eq = rest.find('=');
    std::string_view target = eq != std::string_view::npos ? rest.substr(eq + 1) : rest;
    while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
    std::string url(target);
    if (!startsNoCase(url, "http://")) url = "http://" + url;
    setUrl(request, url);
}

void contentTypeHeader(HttpRequest* request, std::string_view value) {
    std::string upper(value);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The order of these tests matters. "application/xhtml+xml" contains HTML and becomes
    // kContentHtml, and "text/html" is not taken for plain text. A type that matches none of the
    // three keeps the previous kind, which httpResetResponse sets to 0.
    if (upper.find("HTML") != std::string::npos)
        request->contentKind = kContentHtml;
    else if (upper.find("XML") != std::string::npos)
        request->contentKind = kContentXml;
    else if (upper.find("TEXT") != std::string::npos)
        request->contentKind = kContentText;
    // The UTF-8 flag is ORed onto whichever kind was chosen. For example, "text/plain;
    // charset=utf-8" gives kContentText | kContentUtf8.
    if (upper.find("CHARSET=UTF-8") != std::string::npos) request->contentKind |= kContentUtf8;
}

// One header line without its line end.
void headerLine(HttpRequest* request, std::string_view line) {
    struct Header {
        const char* name;
        void (*handle)(HttpRequest*, std::string_view value);
    };
    // Each name includes its colon and is matched case-insensitively as a line prefix. The first
    // match wins, and lines that match nothing are ignored.
    static constexpr Header kHeaders[] = {
        {"LOCATION:",
         [](HttpRequest* r, std::string_view v) {
             // This depends on the status line having been parsed first, which happens because
             // parseHeaders feeds the lines in their received order.
             if (isRedirect(r->status)) setUrl(r, v);
         }},
        {"Content-Length:",
         [](HttpRequest* r, std::string_view v) {
             // A length that decimalOrMinus rejects leaves contentLength as it was.
             if (const int32_t n = decimalOrMinus(trimmed(v)); n >= 0) r->contentLength = n;
         }},
        {"REFRESH:", refreshHeader},
        {"CONTENT-TYPE:", contentTypeHeader},
        {"EXPIRES:",
         [](HttpRequest* r, std::string_view v) {
             r->expires = httpParseDate(std::string(v).c_str());
         }},
        {"DATE:", [](HttpRequest* r,
                     std::string_view v) { r->date = httpParseDate(std::string(v).c_str()); }},
        {"SET-COOKIE:",
         // The line end is the value's last possible end.
         [](HttpRequest* r, std::string_view v) {
             storeCookie(cookieHost(r), (std::string(v) + "\n").c_str());
         }},
    };
    // For "HTTP/1.1 302 Found", rest is "302 Found". atoi reads "302 Fo" as 302, and the reason
    // becomes "Found". A status without digits gives 0, and one over 65535 is capped.
    if (startsNoCase(line, "HTTP/")) {
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return;
        std::string_view rest = line.substr(blank + 1);
        request->status =
            uint16_t(std::min(std::atoi(std::string(rest.substr(0, 6)).c_str()), 65535));
        const size_t next = rest.find(' ');
        copyCut(request->reason, sizeof request->reason,
                next == std::string_view::npos ? std::string_view() : rest.substr(next + 1));
        return;
    }
    for (const Header& h : kHeaders) {
        const size_t n = std::strlen(h.name);
        if (startsNoCase(line, h.name)) {
            h.handle(request, skipBlanks(line.substr(n)));
            return;
        }
    }
}

void parseHeaders(HttpRequest* request, std::string_view block) {
    while (!block.empty()) {
        // Lines are split on LF alone, and a trailing CR is then removed. A last line without LF
        // is still parsed.
        const size_t lf = block.find('\n');
        std::string_view line = block.substr(0, lf);
        block.remove_prefix(lf == std::string_view::npos ? block.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        headerLine(request, line);
    }
    // The response counts as expired only when both dates parsed and the expiry is not after the
    // server's date. A missing date never marks it expired.
    request->expired = request->date != kHttpNoTime && request->expires != kHttpNoTime &&
                               request->expires <= request->date
                           ? 1
                           : 0;
}

// Room for `size` more body bytes and a zero after them in a buffer the
// request owns.  It grows as the body comes, at once to the announced length
// when there is one: an answer far below the capacity asked for (an 81,920-
// byte picture file's, a 20,480-byte object's) costs only its own size.
void makeRoom(HttpRequest* request, size_t size) {
    // Suppose contentLength is 3000. body has already taken this piece's 500 bytes off it, leaving
    // 2500. With stored 0 and ownedRoom 1, need is 501 and announced is 3001. With capacity 81920,
    // most is 81921, so room is 3001, exactly enough for the whole body and its zero. Without a
    // length the room doubles, never above most and never below need.
    const size_t stored = size_t(request->length);
    const size_t need = stored + size + 1;
    if (need <= request->ownedRoom) return;
    const size_t most = stored + request->capacity + 1;
    const size_t announced = request->contentLength >= 0 ? need + size_t(request->contentLength)
                                                         : 2 * size_t(request->ownedRoom);
    const size_t room = std::max(need, std::min(most, announced));
    auto grown = std::make_unique_for_overwrite<char[]>(room);
    if (stored > 0) std::memcpy(grown.get(), request->buffer, stored);
    request->ownedBuffer = std::move(grown);
    request->ownedRoom = uint32_t(room);
    request->buffer = request->ownedBuffer.get();
    request->writePos = request->buffer + stored;
}

// Body bytes for a request in REQ_BODY; true when it is complete.
bool body(HttpRequest* request, const char* data, size_t size) {
    // A connect-only request never completes here.
    if (request->mode == REQ_CONNECT_ONLY) return false;
    // An authorization POST keeps at most the first kPostAnswerMax bytes of its answer for
    // httpJudgePost. It only finishes early when the announced length runs out.
    if (request->mode == REQ_POST_AUTH) {
        if (request->postAnswer.size() < kPostAnswerMax)
            request->postAnswer.append(data,
                                       std::min(size, kPostAnswerMax - request->postAnswer.size()));
        if (request->contentLength >= 0) {
            request->contentLength -=
                int32_t(std::min<size_t>(size, size_t(request->contentLength)));
            if (request->contentLength == 0) return true;
        }
        return false;  // judged whole: at its length or when the peer closes
    }
    // Bytes past the announced length are ignored. The remaining count reaching 0 is one of the
    // two completion signals.
    if (request->contentLength >= 0) {
        size = std::min(size, size_t(request->contentLength));
        request->contentLength -= int32_t(size);
    }
    if (request->chunked) {
        // In chunked mode each piece is handed to the callback through buffer and length, pointing
        // into the caller's data. Both are cleared afterwards, so nothing is kept beyond the
        // callback.
        if (size > 0 && request->callback != nullptr) {
            request->buffer = const_cast<char*>(data);
            request->length = int32_t(size);
            request->callback(request);
            request->buffer = nullptr;
            request->length = 0;
        }
    } else {
        // Bytes beyond the remaining capacity are dropped. When ownedRoom is 0, writePos must
        // already point into a caller buffer with capacity bytes free.
        size = std::min(size, size_t(request->capacity));
        if (request->ownedRoom > 0) makeRoom(request, size);
        std::memcpy(request->writePos, data, size);
        request->writePos += size;
        request->length += int32_t(size);
        request->capacity -= uint32_t(size);
    }
    // With chunked delivery capacity is never decreased. Such a request completes only when its
    // length runs out.
    return request->capacity == 0 || request->contentLength == 0;
}

}  // namespace

std::string httpRequestText(const HttpRequest* request) {
    const bool proxied = request->originHost[0] != '\0';
    const std::string target =
        (proxied ? "http://" + hostPort(request->originHost, request->originPort) : std::string()) +
        "/" + encodePath(request->path);
    const std::string host = proxied ? hostPort(request->originHost, request->originPort)
                                     : hostPort(request->host, request->port);
    std::string text;
    // The POST text sends Host only through a proxy. It has no Connection or Cookie line, and its
    // Content-Length is the length of postBody, which this text itself does not include.
    if (request->mode == REQ_POST_AUTH) {
        text = "POST " + target + " HTTP/1.0\r\n";
        text += kUserAgent;
        if (proxied) text += "Host:" + host + "\r\n";
        text += "Content-Type: application/x-www-form-urlencoded\r\n";
        text += "Content-Length: " + std::to_string(std::strlen(request->postBody)) + "\r\n";
        text += kPhoneLines;
        text += kAccept;
        text += acceptLanguageAndCharset();
        text += "\r\n";
        return text;
    }
    text = "GET " + target + " HTTP/1.0\r\n";
    text += kUserAgent;
    text += "Host:" + host + "\r\n";
    text += kPhoneLines;
    text += kAccept;
    text += acceptLanguageAndCharset();
    text += "Connection: Close\r\n";
    // Cookies are picked by the URL's host and the path without its leading '/'. An empty result
    // adds nothing.
    text += cookieLine(cookieHost(request), request->path != nullptr ? request->path : "");
    text += "\r\n";
    return text;
}

void httpResetResponse(HttpRequest* request) {
    // The status starts at 404, so it stays 404 when no status line is ever parsed.
    request->status = 404;
    request->date = kHttpNoTime;
    request->expires = kHttpNoTime;
    request->contentKind = 0;
    request->headerBlock.clear();
    request->postAnswer.clear();
}

bool httpProcessData(HttpRequest* request, const char* data, size_t size) {
    if (request->state == REQ_HEADERS) {
        std::string& block = request->headerBlock;
        const size_t before = block.size();
        // The stored block never grows past kHttpHeadersMax + 4 bytes. That leaves room to find an
        // empty line just after a block of exactly the maximum size.
        block.append(data,
                     std::min(size, kHttpHeadersMax + 4 - std::min(before, kHttpHeadersMax + 4)));
        // The empty line: LF LF or LF CR LF.  Search from a little before the
        // new bytes, so an end split between two receives is found.
        size_t end = std::string::npos, bodyAt = 0;
        // Starting two bytes back finds an end split across receives. For example, if the block
        // ended "\r\n\r" and the new data starts "\n", the LF at before - 2 is followed by CR LF.
        for (size_t at = before > 2 ? before - 2 : 0; at < block.size(); ++at) {
            if (block[at] != '\n') continue;
            if (at + 1 < block.size() && block[at + 1] == '\n') {
                // end stops just after the first LF, so the parsed headers exclude the empty line.
                // bodyAt points past it, and is never below before, so consumed is a valid offset
                // into data.
                end = at + 1;
                bodyAt = at + 2;
                break;
            }
            if (at + 2 < block.size() && block[at + 1] == '\r' && block[at + 2] == '\n') {
                end = at + 1;
                bodyAt = at + 3;
                break;
            }
        }
        if (end == std::string::npos) {
            // A true result asks the caller to close the connection, which happens here for
            // oversized headers.
            if (block.size() > kHttpHeadersMax) return true;  // no end in sight: close it
            return false;
        }
        if (end > kHttpHeadersMax) return true;
        parseHeaders(request, std::string_view(block).substr(0, end));
        request->state = REQ_BODY;
        // What followed the empty line: from the new bytes.
        const size_t consumed = bodyAt - before;
        // Swapping with an empty string releases the header memory, where clear would keep its
        // capacity.
        std::string().swap(block);
        return body(request, data + consumed, size - consumed);
    }
    if (request->state == REQ_BODY) return body(request, data, size);
    return request->state == REQ_DONE;
}

bool httpJudgePost(const HttpRequest* request) {
    // The whole kept answer must equal "AUTHORIZED" exactly. A trailing line end or blank makes
    // this false.
    return request->postAnswer == "AUTHORIZED";
}

// For "Sun, 06 Nov 1994 08:49:37 GMT" the text after the comma reads as day 6, month "Nov", year
// 1994 and 08:49:37. Fields that sscanf cannot read stay 0. Text without a comma gives 0, and a
// '-' right after the comma gives kHttpNoTime.
int32_t httpParseDate(const char* text) {
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return 0;
    const char* p = comma + 1;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-') return kHttpNoTime;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    std::sscanf(p, "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second);
    struct tm time {};
    time.tm_mday = day;
    // A negative month index is treated as January.
    time.tm_mon = std::max(MonthIndex(month), 0);
    time.tm_year =
        int(std::max<int64_t>(int64_t(year) - 1900, INT_MIN));  // any year a server names
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    const int64_t seconds = TimeToSeconds(&time);
    // The result is clamped to the range -1 to INT32_MAX so that it fits the int32 fields.
    return int32_t(std::clamp<int64_t>(seconds, -1, INT32_MAX));
}

void httpStoreCookie(const char* host, const char* value) {
    // A null host files cookies under the empty host. A null value has no '=' and stores nothing.
    storeCookie(host != nullptr ? host : "", value != nullptr ? value : "");
}

std::string httpCookieLine(const char* host, const char* path) {
    return cookieLine(host != nullptr ? host : "", path != nullptr ? path : "");
}

void httpClearCookies() {
    std::lock_guard lock(jarMutex);
    for (int i = 0; i < kCookieSlots; ++i) {
        jar[i] = HttpCookie{};
        jarHosts[i][0] = '\0';
    }
}

// Only the cookies are copied, not their hosts. out must hold kCookieSlots entries.
void httpCookieJar(HttpCookie out[kCookieSlots]) {
    std::lock_guard lock(jarMutex);
    std::copy(jar, jar + kCookieSlots, out);
}
