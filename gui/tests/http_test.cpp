// The HTTP client's protocol engine without sockets: URLs, request texts,
// response headers at every split point, bodies, dates and cookies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_env.h"
#include "http/http_internal.h"

namespace {

using namespace std::string_literals;

// Frees the wrapped request when it leaves scope, so each loop iteration below releases its
// request before the next one is made; operator-> reads fields and .r passes the pointer to
// functions.
struct Owned {
    HttpRequest* r;
    explicit Owned(HttpRequest* request) : r(request) {}
    ~Owned() { httpFreeRequest(r); }
    HttpRequest* operator->() const { return r; }
};

class HttpEngine : public ::testing::Test {
  protected:
    // Cookies live in a jar apart from any request, so clearing it before and after keeps one
    // test's Set-Cookie headers out of another test's request texts and cookie lines.
    void SetUp() override { httpClearCookies(); }
    void TearDown() override { httpClearCookies(); }

    // A GET as the connect thread leaves it before the first byte.
    static HttpRequest* connected(const char* url, char* buffer, uint32_t capacity) {
        HttpRequest* r = httpCreateRequest(url, buffer, capacity, nullptr, REQ_GET);
        // No socket thread runs here, so the state the connect thread would leave is set by hand
        // before the response fields are reset.
        r->state = REQ_HEADERS;
        httpResetResponse(r);
        return r;
    }
};

TEST_F(HttpEngine, UrlsGiveHostPortPathAndAddress) {
    struct Case {
        const char* url;
        uint8_t state;
        const char* host;
        uint16_t port;
        const char* path;
        uint32_t address;
    } cases[] = {
        {"http://192.0.2.10:8080", REQ_QUEUED, "192.0.2.10", 8080, "", 0xC000020A},
        {"HTTP://Example.lan.test/a/b?c=1", REQ_QUEUED, "Example.lan.test", 80, "a/b?c=1", 0},
        {"http://h-1.x:81/", REQ_QUEUED, "h-1.x", 81, "", 0},
        {"https://example.test/", REQ_INVALID, "", 0, nullptr, 0},
        {"ftp://x", REQ_INVALID, "", 0, nullptr, 0},
        // A host that is not an address (digits first) is resolved later.
        {"http://1host.test/p", REQ_QUEUED, "1host.test", 80, "p", 0},
    };
    // Host names keep their case and take port 80 when none is given. A dotted address fills
    // address, while a name leaves it 0. https and other schemes make the request REQ_INVALID, and
    // its path is not checked.
    for (const Case& c : cases) {
        Owned r(httpCreateRequest(c.url, nullptr, 1, nullptr, REQ_GET));
        EXPECT_EQ(r->state, c.state) << c.url;
        EXPECT_STREQ(r->host, c.host) << c.url;
        EXPECT_EQ(r->port, c.port) << c.url;
        if (c.path != nullptr) {
            EXPECT_STREQ(r->path, c.path) << c.url;
        }
        EXPECT_EQ(r->address, c.address) << c.url;
    }
    // Oversized texts are cut to their fields.
    const std::string longHost = "http://" + std::string(100, 'h') + "/" + std::string(400, 'p');
    Owned r(httpCreateRequest(longHost.c_str(), nullptr, 1, nullptr, REQ_GET));
    // A 100-character host keeps 63 characters, and the 508-character URL (7 + 100 + 1 + 400)
    // keeps 320.
    EXPECT_EQ(std::strlen(r->host), 63u);
    EXPECT_EQ(std::strlen(r->url), 320u);
}

// Headers every request carries after Host, in this order; Accept-Language and Accept-Charset
// match the locale de_CH_x and the charset iso-8859-1 that the store below is started with.
std::string phoneHeaders() {
    return "x-OrvexIPPhoneModelName: VX-3860W\r\n"
           "x-OrvexIPPhoneDisplay: 176, 140, 16, C\r\n"
           "x-OrvexIPPhoneSDKVersion: 4.1.3\r\n"
           "Accept: x-OrvexIPPhone/Directory, x-OrvexIPPhone/Execute, x-OrvexIPPhone/IconMenu, "
           "x-OrvexIPPhone/IconFileMenu, x-OrvexIPPhone/Image, x-OrvexIPPhone/ImageFile, "
           "x-OrvexIPPhone/GraphicMenu, x-OrvexIPPhone/GraphicFileMenu, x-OrvexIPPhone/Input, "
           "x-OrvexIPPhone/Menu, x-OrvexIPPhone/Text, image/png, text/*\r\n"
           "Accept-Language: de-CH_x\r\n"
           "Accept-Charset: utf-8,iso-8859-1;q=0.8\r\n";
}

TEST_F(HttpEngine, RequestTextsByteForByte) {
    // A configuration store started from these defaults for this test alone, ended when the test
    // ends.
    guitest::Cfgstore store{
        "[ui]\nuserLocaleName = \"de_CH_x\"\nuserLocaleCharSet = \"iso-8859-1\"\n"};
    ASSERT_TRUE(store.ready());
    httpStoreCookie("192.0.2.10", "sid=42; path=/\r");
    const std::string ua = "User-Agent: Allegro-Software-WebClient/3.12\r\n";
    struct Case {
        const char* url;
        int mode;
        const char* proxy;
        std::string text;
    } cases[] = {
        {"http://192.0.2.10:8080", REQ_GET, "",
         "GET / HTTP/1.0\r\n" + ua + "Host:192.0.2.10:8080\r\n" + phoneHeaders() +
             "Connection: Close\r\nCookie: sid=42\r\n\r\n"},
        {"http://services.test/menu.xml", REQ_GET, "",
         "GET /menu.xml HTTP/1.0\r\n" + ua + "Host:services.test\r\n" + phoneHeaders() +
             "Connection: Close\r\n\r\n"},
        // Through a proxy a port other than 80 stays in the request line.
        {"http://192.0.2.20:81/a", REQ_GET, "192.0.2.1:3128",
         "GET http://192.0.2.20:81/a HTTP/1.0\r\n" + ua + "Host:192.0.2.20:81\r\n" +
             phoneHeaders() + "Connection: Close\r\n\r\n"},
        // Bytes that could break the request line go out encoded.
        {"http://h.test/a b\r\nX: y", REQ_GET, "",
         "GET /a%20b%0D%0AX:%20y HTTP/1.0\r\n" + ua + "Host:h.test\r\n" + phoneHeaders() +
             "Connection: Close\r\n\r\n"},
        {"http://auth.test/check", REQ_POST_AUTH, "",
         "POST /check HTTP/1.0\r\n" + ua +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n" +
             phoneHeaders() + "\r\n"},
        {"http://auth.test:8000/check", REQ_POST_AUTH, "192.0.2.1",
         "POST http://auth.test:8000/check HTTP/1.0\r\n" + ua + "Host:auth.test:8000\r\n" +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n" +
             phoneHeaders() + "\r\n"},
    };
    // Each case sets the proxy first, with an empty string meaning none, so a proxy from one case
    // never leaks into the next.
    for (const Case& c : cases) {
        URLSettings urls{};
        getURLSettings(&urls);
        std::strcpy(urls.proxyServerUrl, c.proxy);
        ASSERT_EQ(setURLSettings(&urls), 1);
        // Nine bytes, hence Content-Length: 9 in the POST texts; a GET passes no buffer and
        // capacity 0.
        char body[] = "user=anna";
        Owned r(
            httpCreateRequest(c.url, c.mode == REQ_POST_AUTH ? body : nullptr, 0, nullptr, c.mode));
        // Host carries its port only when the port is not 80, and without a proxy the POST has no
        // Host line at all; the request line holds the full URL only through a proxy.
        EXPECT_EQ(httpRequestText(r.r), c.text) << c.url;
    }
    // The proxy is where the connection goes.
    URLSettings urls{};
    getURLSettings(&urls);
    std::strcpy(urls.proxyServerUrl, "192.0.2.1:3128");
    ASSERT_EQ(setURLSettings(&urls), 1);
    Owned r(httpCreateRequest("http://192.0.2.20:81/a", nullptr, 1, nullptr, REQ_GET));
    EXPECT_STREQ(r->host, "192.0.2.1");
    EXPECT_EQ(r->port, 3128);
    EXPECT_EQ(r->address, 0xC0000201u);
    EXPECT_STREQ(r->originHost, "192.0.2.20");
    EXPECT_EQ(r->originPort, 81);
}

// What a response leaves in a request, for comparing replays.
struct Outcome {
    uint16_t status;
    std::string reason, url, body;
    uint8_t contentKind, expired;
    uint16_t refreshSeconds;
    int32_t date, expires;
    bool complete;
    // Defaulted equality lets each replay be compared with the single-piece result field by field;
    // the strings are copies, so the request is freed before any comparison.
    bool operator==(const Outcome&) const = default;
};

// `owned`: the body goes to a buffer of the request's own (httpCreateGet),
// which grows as the body comes.
Outcome feed(const std::vector<std::string>& parts, uint32_t capacity = 200, bool owned = false) {
    // One byte more than capacity; this buffer must stay alive until httpFreeRequest at the end of
    // this function.
    std::vector<char> buffer(capacity + 1);
    HttpRequest* r = owned ? httpCreateGet("http://origin.test/page", capacity, nullptr)
                           : httpCreateRequest("http://origin.test/page", buffer.data(), capacity,
                                               nullptr, REQ_GET);
    r->state = REQ_HEADERS;
    httpResetResponse(r);
    bool complete = false;
    for (const std::string& part : parts)
        if (!complete) complete = httpProcessData(r, part.data(), part.size());
    Outcome out{r->status,
                r->reason,
                r->url,
                std::string(r->buffer, size_t(r->length)),
                r->contentKind,
                r->expired,
                r->refreshSeconds,
                r->date,
                r->expires,
                complete};
    httpFreeRequest(r);
    return out;
}

TEST_F(HttpEngine, AnswerReplayedAtEverySplitPoint) {
    const std::string answer =
        "HTTP/1.0 302 Found it elsewhere!!\r\n"
        "Location: http://other.test/x\r\n"
        "content-type: text/xml; charset=UTF-8\r\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Expires: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Set-Cookie: a=1; path=/\r\n"
        "Content-Length: 12\r\n"
        "\r\n"
        "<b>\0body</b>trailing"s;
    const std::string& whole = answer;
    const Outcome once = feed({whole});
    EXPECT_EQ(once.status, 302);
    EXPECT_EQ(once.reason, "Found it elsewhere!");  // 19 characters
    EXPECT_EQ(once.url, "http://other.test/x");
    EXPECT_EQ(once.body, std::string("<b>\0body</b>", 12));  // binary-safe, cut to its length
    EXPECT_EQ(once.contentKind, 0x14);
    // Worked date: Sun, 06 Nov 1994 08:49:37 GMT is 784111777 seconds, and an Expires equal to
    // Date makes expired 1.
    EXPECT_EQ(once.expired, 1);
    EXPECT_EQ(once.date, 784111777);
    EXPECT_TRUE(once.complete);
    // Every split from 1 to size-1 is tried, including splits inside the status line, a header
    // name, the blank line and around the body's zero byte; each must give exactly the
    // single-piece outcome.
    for (size_t split = 1; split < whole.size(); ++split) {
        // Cleared each round so the check below sees only the cookie this replay stored for host
        // origin.test, whose path / covers x.
        httpClearCookies();
        EXPECT_EQ(feed({whole.substr(0, split), whole.substr(split)}), once)
            << "split at " << split;
        EXPECT_EQ(httpCookieLine("origin.test", "x"), "Cookie: a=1\r\n") << split;
    }
    // One byte at a time, with bare LF line ends.
    std::string lf = "HTTP/1.0 200 OK\nContent-Type: text/html\n\nabc";
    std::vector<std::string> bytes;
    for (char c : lf) bytes.emplace_back(1, c);
    const Outcome byByte = feed(bytes);
    EXPECT_EQ(byByte.status, 200);
    EXPECT_EQ(byByte.contentKind, kContentHtml);
    EXPECT_EQ(byByte.body, "abc");
    EXPECT_FALSE(byByte.complete);  // no length: the peer's close ends it
}

TEST_F(HttpEngine, HeaderCases) {
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    struct Case {
        std::string headers;
        const char* url;
        uint16_t refresh;
        uint8_t kind;
        uint8_t expired;
        uint16_t status;
    } cases[] = {
        {"HTTP/1.0 302 Found\r\nLocation: http://b.test/\r\n", "http://b.test/", 0, 0, 0, 302},
        {ok + "Location: http://b.test/\r\n", "http://origin.test/page", 0, 0, 0, 200},
        {ok + "Refresh: 10\r\n", "http://origin.test/page", 10, 0, 0, 200},
        {ok + "Refresh: 5; url=http://c.test/n\r\n", "http://c.test/n", 5, 0, 0, 200},
        {ok + "REFRESH: 7;d.test/m\r\n", "http://d.test/m", 7, 0, 0, 200},
        {ok + "Content-Type: text/html\r\n", "http://origin.test/page", 0, 8, 0, 200},
        {ok + "Content-Type: text/plain\r\n", "http://origin.test/page", 0, 1, 0, 200},
        {ok + "Content-Type: image/png\r\n", "http://origin.test/page", 0, 0, 0, 200},
        {ok + "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nExpires: Sun, 06 Nov 1994 08:49:38 GMT\r\n",
         "http://origin.test/page", 0, 0, 0, 200},
        {ok + "Expires: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "http://origin.test/page", 0, 0, 0,
         200},
        {ok + "Date: Mon, 07 Nov 1994 08:49:37 GMT\r\nExpires: Thu, -1\r\n",
         "http://origin.test/page", 0, 0, 0, 200},
        {ok + "Date: Mon, 07 Nov 1994 08:49:37 GMT\r\nExpires: 0\r\n", "http://origin.test/page", 0,
         0, 1, 200},
        {"no status line\r\n", "http://origin.test/page", 0, 0, 0, 404},
    };
    for (const Case& c : cases) {
        const Outcome o = feed({c.headers + "\r\n"});
        EXPECT_EQ(o.url, c.url) << c.headers;
        EXPECT_EQ(o.refreshSeconds, c.refresh) << c.headers;
        EXPECT_EQ(o.contentKind, c.kind) << c.headers;
        // expired is 1 only when Expires parses and is not after Date: one second later gives 0,
        // Expires alone gives 0, an unparsable Expires gives 0, and 0 against a 1994 Date gives 1.
        EXPECT_EQ(o.expired, c.expired) << c.headers;
        // A response without a status line is recorded as status 404.
        EXPECT_EQ(o.status, c.status) << c.headers;
    }
    // A status line without a reason leaves none.
    const Outcome bare = feed({"HTTP/1.0 204\r\n\r\n"});
    EXPECT_EQ(bare.status, 204);
    EXPECT_EQ(bare.reason, "");
}

TEST_F(HttpEngine, BodiesByLengthAndCapacity) {
    const std::string body500(500, 'b');
    struct Case {
        std::string length;  // Content-Length header value, "" for none
        uint32_t capacity;
        size_t stored;
        bool complete;
    } cases[] = {
        {"", 100, 100, true},  // capacity used up
        {"500", 100, 100, true},
        {"20", 100, 20, true},
        {"", 1000, 500, false},       // no length: waits for the close
        {"12abc", 1000, 500, false},  // not a length
        {"99999999999", 1000, 500, false},
        {"0", 100, 0, true},
    };
    // Capacity caps the body and ends the request, and a Content-Length below it cuts the body
    // there. A missing, non-numeric or too large length keeps all 500 bytes and waits for the
    // close. A length of 0 completes at once, and both buffer kinds must agree.
    for (const Case& c : cases) {
        std::string head = "HTTP/1.0 200 OK\r\n";
        if (!c.length.empty()) head += "Content-Length: " + c.length + "\r\n";
        for (const bool owned : {false, true}) {
            const Outcome o = feed({head + "\r\n" + body500}, c.capacity, owned);
            EXPECT_EQ(o.body, body500.substr(0, c.stored)) << c.length << "/" << c.capacity;
            EXPECT_EQ(o.complete, c.complete) << c.length << "/" << c.capacity;
        }
    }
    // A buffer of the request's own grows with the body, received piece by
    // piece, with or without a length, up to the capacity and no further.
    std::string body;
    for (int i = 0; body.size() < 30000; ++i) body += std::to_string(i) + ",";
    struct Grown {
        std::string head;
        uint32_t capacity;
        size_t stored;
    } grown[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 81920, body.size()},
        {"HTTP/1.0 200 OK\r\nContent-Length: 25000\r\n\r\n", 81920, 25000},
        {"HTTP/1.0 200 OK\r\n\r\n", 10240, 10240},
        {"HTTP/1.0 200 OK\r\nContent-Length: 25000\r\n\r\n", 10240, 10240},
    };
    for (const Grown& g : grown) {
        std::vector<std::string> pieces{g.head};
        // The body, a little over 30000 bytes, arrives in 1549-byte pieces; a capacity of 81920
        // holds all of it, while 10240 cuts both the lengthless answer and the 25000-byte one.
        for (size_t at = 0; at < body.size(); at += 1549) pieces.push_back(body.substr(at, 1549));
        EXPECT_EQ(feed(pieces, g.capacity, true).body, body.substr(0, g.stored)) << g.head;
    }
    // Headers that never end close the request once past 8 KB.
    const std::string endless = "HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'x');
    // 9000 header bytes without a blank line pass the 8 KB limit and complete the request; 8000
    // bytes do not, so the engine keeps waiting.
    EXPECT_TRUE(feed({endless}).complete);
    EXPECT_FALSE(feed({endless.substr(0, 8000)}).complete);
}

TEST_F(HttpEngine, ChunkModeHandsEachChunkToTheCallback) {
    // Static because the callback is a captureless lambda that is passed as a plain function
    // pointer.
    static std::string got;
    static int calls;
    got.clear();
    calls = 0;
    // A null buffer with capacity 1 selects chunk mode: each body piece is handed to the callback,
    // and afterwards buffer and length are cleared again.
    HttpRequest* r = httpCreateRequest(
        "http://h.test/img", nullptr, 1,
        [](HttpRequest* q) {
            got.append(q->buffer, size_t(q->length));
            // Setting capacity to 0 inside the callback tells the engine to stop, so the second
            // piece completes the request.
            if (++calls == 2) q->capacity = 0;  // enough
        },
        REQ_GET);
    r->state = REQ_HEADERS;
    httpResetResponse(r);
    // 21 bytes: the 19-byte header block plus ab, which is the first chunk; there is no length, so
    // the request is not yet complete.
    EXPECT_FALSE(httpProcessData(r, "HTTP/1.0 200 OK\r\n\r\nab", 21));
    EXPECT_EQ(r->buffer, nullptr);
    EXPECT_EQ(r->length, 0);
    EXPECT_TRUE(httpProcessData(r, "cd", 2));
    EXPECT_EQ(got, "abcd");
    httpFreeRequest(r);
}

TEST_F(HttpEngine, AuthenticationAnswerMustBeExactlyTheWord) {
    struct Case {
        std::string answer;
        bool authorised;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nAUTHORIZED", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nAUTHORIZED\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nUNAUTHORIZED", false},
    };
    for (const Case& c : cases) {
        char body[] = "x=1";
        HttpRequest* r = httpCreateRequest("http://a.test/", body, 0, nullptr, REQ_POST_AUTH);
        r->state = REQ_HEADERS;
        httpResetResponse(r);
        // Split before the last byte: the answer is judged whole.
        EXPECT_FALSE(httpProcessData(r, c.answer.data(), c.answer.size() - 1));
        EXPECT_TRUE(httpProcessData(r, c.answer.data() + c.answer.size() - 1, 1));
        // Only a body of exactly AUTHORIZED, 10 bytes, is accepted; the same word with a trailing
        // CRLF, or a longer word containing it, is not.
        EXPECT_EQ(httpJudgePost(r), c.authorised) << c.answer;
        httpFreeRequest(r);
    }
}

TEST_F(HttpEngine, Dates) {
    struct Case {
        const char* text;
        int32_t seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thursday, 01 jan 1970 00:00:00 GMT", 0},
        {"Tue, 19 Jan 2038 03:14:07 GMT", 2147483647},
        {"Sat, 31 Dec 1969 23:59:59 GMT", -1},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", 757846177},  // an unknown month is January
        {"Sun, -1", kHttpNoTime},
        {"Sun, 06 Nov -2147483648 08:49:37 GMT", -1},  // before 1970, however far
        {"0", 0},
        {"", 0},
    };
    // Worked: 6 January 1994 is 304 days before 6 November, and 784111777 − 304 × 86400 =
    // 757846177. Both ends of int32 are reached exactly, an unparsable date gives kHttpNoTime, and
    // 0 or an empty text gives 0.
    for (const Case& c : cases) EXPECT_EQ(httpParseDate(c.text), c.seconds) << c.text;
}

TEST_F(HttpEngine, CookieJar) {
    // Parsing and scope (values end with their line's CR, as they come).
    httpStoreCookie("a.test", "  shop=1; Path=/shop; expires=never");
    httpStoreCookie("a.test", "all=2; path=/\r");
    httpStoreCookie("a.test", "bare=3 ");
    httpStoreCookie("a.test", "noend=4");      // no end: dropped
    httpStoreCookie("a.test", "p=5; path=/");  // nor has its path
    httpStoreCookie("a.test", "noequals");     // dropped
    httpStoreCookie("a.test", "ctl=\x01x;");   // a control byte: dropped
    httpStoreCookie("b.test", "other=5;");
    // Request paths come without their leading slash, as the URL parser leaves them, so shop/cart
    // falls under /shop while x falls only under /.
    EXPECT_EQ(httpCookieLine("a.test", "shop/cart"), "Cookie: shop=1; all=2; bare=3\r\n");
    EXPECT_EQ(httpCookieLine("a.test", "x"), "Cookie: all=2; bare=3\r\n");
    EXPECT_EQ(httpCookieLine("b.test", "x"), "Cookie: other=5\r\n");  // host-only
    EXPECT_EQ(httpCookieLine("c.test", "x"), "");
    // Set again with the same name and scope: replaced; another path: a new slot.
    httpStoreCookie("a.test", "shop=9; path=/shop\r");
    httpStoreCookie("a.test", "shop=8; path=/other\r");
    // shop=9 takes the old slot and so keeps its first place; the /other copy is not sent for path
    // shop.
    EXPECT_EQ(httpCookieLine("a.test", "shop"), "Cookie: shop=9; all=2; bare=3\r\n");
    // Eight slots: the ninth distinct cookie is dropped.
    for (int i = 0; i < 4; ++i)
        httpStoreCookie("a.test", ("n" + std::to_string(i) + "=v;").c_str());
    HttpCookie jar[kCookieSlots];
    httpCookieJar(jar);
    // Five slots are already used (shop, all, bare, other, and shop on /other), so n0, n1 and n2
    // fill indices 5 to 7 and n3 finds none.
    EXPECT_STREQ(jar[7].name, "n2");
    EXPECT_EQ(httpCookieLine("a.test", "x").find("n3"), std::string::npos);
    // The line and its zero fit in 128 bytes; a pair that would not is left out.
    httpClearCookies();
    const std::string big(47, 'v');
    for (const char* name : {"a", "b", "c"})
        httpStoreCookie("h", (std::string(name) + "=" + big + ";").c_str());
    httpStoreCookie("h", "d=1;");
    const std::string line = httpCookieLine("h", "");
    // Worked: "Cookie: a=" and 47 v come to 57 bytes, and "; b=" with 47 more to 108. Adding c
    // would reach 159, so it is skipped, yet d=1 still fits: 113 bytes plus CRLF and the zero
    // makes 116.
    EXPECT_EQ(line, "Cookie: a=" + big + "; b=" + big + "; d=1\r\n");
    EXPECT_LE(line.size() + 1, 128u);
}

}  // namespace
