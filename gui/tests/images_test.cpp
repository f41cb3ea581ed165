// The image cache: PNG decoding against ImageMagick, ids and eviction, names
// kept in their folders, the capture and logo answers, the stream decoder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "images/images.h"
#include "render/render.h"
#include "testkit.h"

namespace {

// ImageMagick's converter. It both makes every test picture and decodes it again as the reference
// the code under test must match.
const char* kConvert = "/usr/bin/convert";

// Runs a shell command and returns all it writes to standard output. If popen fails the result is
// empty, so the callers' size assertions fail instead of the test crashing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Writes the bytes exactly, in binary mode. The temporary stream is flushed and closed at the end
// of the statement, before any reader opens the file.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the 16-bit colour of pixel (x, y), low byte first. Pixels take 3 bytes when the bitmap has
// alpha (colour, then the alpha byte read at +2 in the PNG test) and 2 without. For example, x = 4
// on an alpha row starts 12 bytes in.
uint16_t pixelAt(const Bitmap* b, int x, int y) {
    const uint8_t* p = BitmapPixels(b) + y * b->stride + x * (b->alpha ? 3 : 2);
    return uint16_t(p[0] | p[1] << 8);
}

// Reads until read gives 0 or an error. A caller therefore returns only after the other end is
// closed, which the tests rely on the sending functions to do.
std::string readAll(int fd) {
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

// SetUpTestSuite opens syslog once with the ident that prefixes every expected log line. SetUp
// empties the image cache and the render state before each test, so each test's first id is 1.
class Images : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { openlog("GUI", 0, LOG_USER); }
    void SetUp() override {
        ImageCacheReset();
        RenderInit();
    }
};

// Every colour type and depth, made by ImageMagick and decoded by it at 16
// bits a channel: the high byte of each is what an 8-bit reduction keeps.
TEST_F(Images, PngLoadMatchesImageMagick) {
    const std::string gradient = "-size 12x6 gradient:red-blue";
    // Uses a white-to-black gradient as opacity, so alpha runs from opaque to fully transparent
    // along each row.
    const std::string alphaMask =
        "\\( -size 12x6 gradient:white-black \\) -alpha off -compose copy-opacity -composite";
    const std::string grey = "-size 12x6 gradient:black-white -colorspace gray";
    // Each case gives the ImageMagick arguments and the IHDR bit depth and colour type they must
    // produce. This proves every case really is the format it is named for.
    struct {
        const char* name;
        std::string args;
        uint8_t depth, colourType;
        bool alpha;
    } cases[] = {
        {"palette-trns",
         gradient + " -alpha set -region 4x3+0+0 -alpha transparent +region PNG8:", 8, 3, true},
        {"grey1", grey + " -define png:bit-depth=1 -define png:color-type=0 ", 1, 0, false},
        {"grey2", grey + " -define png:bit-depth=2 -define png:color-type=0 ", 2, 0, false},
        {"grey4", grey + " -define png:bit-depth=4 -define png:color-type=0 ", 4, 0, false},
        {"grey8", grey + " -define png:bit-depth=8 -define png:color-type=0 ", 8, 0, false},
        {"grey16", grey + " -define png:bit-depth=16 -define png:color-type=0 ", 16, 0, false},
        {"grey-trns",
         grey + " -transparent black -define png:color-type=0 -define png:bit-depth=8 ", 8, 0,
         true},
        {"grey-alpha", grey + " " + alphaMask + " -define png:color-type=4 ", 8, 4, true},
        {"rgb", gradient + " PNG24:", 8, 2, false},
        {"rgb-interlaced", gradient + " -interlace PNG PNG24:", 8, 2, false},
        {"rgba", gradient + " " + alphaMask + " PNG32:", 8, 6, true},
        {"rgb16", gradient + " PNG48:", 16, 2, false},
        {"rgba16", gradient + " " + alphaMask + " PNG64:", 16, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/tmp/") + c.name + ".png";
        // The output prefix (PNG8:, PNG24: ...) or the trailing space of the define cases joins
        // directly onto the path.
        ASSERT_EQ(std::system((std::string(kConvert) + " " + c.args + path).c_str()), 0);
        std::string file = testkit::readFile(path);
        // The PNG signature (8), chunk length (4), chunk type (4), width (4) and height (4) add up
        // to 24. So byte 24 is the bit depth and byte 25 the colour type, and a file must be
        // longer than 26 bytes to hold them.
        ASSERT_GT(file.size(), 26u);
        ASSERT_EQ(uint8_t(file[24]), c.depth);
        ASSERT_EQ(uint8_t(file[25]), c.colourType);

        // Starts at 9, which is neither answer, so the check proves PngLoad really wrote the flag.
        uint32_t alpha = 9;
        int width = 0, height = 0;
        Bitmap* b = PngLoad(path.c_str(), &alpha, &width, &height);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(alpha, c.alpha ? 1u : 0u);
        EXPECT_EQ(width, 12);
        EXPECT_EQ(height, 6);
        // 12 pixels at 3 bytes make 36 with alpha; at 2 bytes they make 24 without.
        EXPECT_EQ(b->stride, 12 * (c.alpha ? 3 : 2));

        std::string rgba = run(std::string(kConvert) + " " + path + " -depth 16 rgba:-");
        // Four channels of two bytes each: 12 × 6 × 8 = 576 bytes.
        ASSERT_EQ(rgba.size(), 12u * 6 * 8);
        int mismatches = 0;
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 12; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * 12 + x) * 8;
                // Samples are little-endian: the high byte of each is p[1], p[3] ...
                uint8_t r = p[1], g = p[3], bl = p[5], a = p[7];
                // Packs the reference colour the way an RGB565 pixel does: top 5 bits of red, top
                // 6 of green, top 5 of blue. For example, red 0xFF with green and blue 0 gives
                // 0xF800.
                uint16_t want = uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | bl >> 3);
                if (c.alpha) {
                    // The alpha byte follows the two colour bytes of each pixel.
                    uint8_t gotAlpha = BitmapPixels(b)[y * b->stride + x * 3 + 2];
                    if (gotAlpha != a) ++mismatches;
                    if (a == 0) continue;  // a hidden colour is the file's own business
                }
                if (pixelAt(b, x, y) != want) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
        std::free(b);
    }
}

TEST_F(Images, UnreadableFilesAreLoggedAndGiveEmptyBitmaps) {
    const std::string good = "/tmp/good.png";
    ASSERT_EQ(std::system(
                  (std::string(kConvert) + " -size 3000x2 xc:red PNG24:/var/tmp/huge.png").c_str()),
              0);
    ASSERT_EQ(
        std::system((std::string(kConvert) + " -size 40x40 plasma:red-blue PNG24:" + good).c_str()),
        0);
    std::string png = testkit::readFile(good);
    // Three bytes are too few to hold the PNG signature. Cutting a valid file in half instead
    // leaves a good header and a broken body.
    writeFile("/tmp/short.png", "\x89PN");
    writeFile("/tmp/text.png", "not a picture at all");
    writeFile("/tmp/cut.png", png.substr(0, png.size() / 2));
    // A named pipe opens but never delivers data, so the loader must refuse it before reading.
    ASSERT_EQ(mkfifo("/tmp/pipe.png", 0600), 0);
    struct {
        const char* path;
        const char* log;
    } cases[] = {
        {"/tmp/absent.png", "3 GUI: file error:/tmp/absent.png"},
        {"/tmp/pipe.png", "3 GUI: file error:/tmp/pipe.png"},  // would block the main loop
        {"/tmp", "3 GUI: file error:/tmp"},
        {"/tmp/short.png", "3 GUI: file read error:/tmp/short.png"},
        {"/tmp/text.png", "3 GUI: /tmp/text.png is not png file."},
        {"/tmp/cut.png", "3 GUI: Read Error"},
        {"/var/tmp/huge.png", "3 GUI: Invalid IHDR data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Null output pointers are passed to show that a failing load does not need them.
        EXPECT_EQ(PngLoad(c.path, nullptr, nullptr, nullptr), nullptr);
        EXPECT_TRUE(testkit::waitForLogContaining(c.log));
    }
    // Through the cache the same failures give a 0 x 0 bitmap.
    Bitmap* b = ImageBitmap(ImageLoad("/var/tmp/huge.png", 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width + b->height, 0);
}

// As the expected logs show, an absolute name under /var/tmp is opened as it stands. Any other
// name, absolute, relative, dotted or URL-like, is put after /usr/share/graphics/ or refused.
TEST_F(Images, NamesStayInTheirFolders) {
    ASSERT_EQ(
        std::system((std::string(kConvert) + " -size 5x4 xc:red PNG24:/var/tmp/red.png").c_str()),
        0);
    ASSERT_EQ(std::system((std::string(kConvert) + " -size 5x4 xc:red PNG24:/tmp/red.png").c_str()),
              0);
    struct {
        const char* name;
        int width;  // 0: refused or not found
        const char* log;
    } cases[] = {
        {"/var/tmp/red.png", 5, nullptr},
        {"/tmp/red.png", 0, "3 GUI: Can not open /usr/share/graphics//tmp/red.png!"},
        {"../../../tmp/red.png", 0,
         "3 GUI: Can not open /usr/share/graphics/../../../tmp/red.png!"},
        {"/var/tmp/../tmp/red.png", 0, "3 GUI: Can not open /var/tmp/../tmp/red.png!"},
        {"x/var/tmp/red.png", 0, "3 GUI: Can not open /usr/share/graphics/x/var/tmp/red.png!"},
        {"http://server/red.png", 0,
         "3 GUI: Can not open /usr/share/graphics/http://server/red.png!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ImageOpen gives a bitmap even on refusal, so width 0 tells a refused or missing file
        // from a loaded one.
        Bitmap* b = ImageOpen(c.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, c.width);
        if (c.log != nullptr) {
            EXPECT_TRUE(testkit::waitForLogLine(c.log));
        }
        std::free(b);
    }
    // An image named by URL keeps its id for later requests.
    int id = ImageLoad("http://server/red.png", 40, 40);
    EXPECT_NE(id, 0);
    // A second request for the same name finds the cached entry instead of taking a new id.
    EXPECT_EQ(ImageLoad("http://server/red.png", 40, 40), id);
}

std::string idName(int n) {
    return "none" + std::to_string(n) + ".png";
}

TEST_F(Images, IdsWrapAndRunOutWithoutSharing) {
    // Ids are handed out in order, 1 to 255.
    for (int n = 1; n <= 255; ++n) ASSERT_EQ(ImageLoad(idName(n).c_str(), 0, 0), n);
    // A name already cached keeps its id and becomes the most recent.
    EXPECT_EQ(ImageLoad(idName(7).c_str(), 0, 0), 7);
    // 0 and 256 lie outside the id range, so both look up nothing.
    EXPECT_EQ(ImageById(0), nullptr);
    EXPECT_EQ(ImageById(256), nullptr);

    // Freeing a bitmap frees its id; the counter wraps past 0 to find it.
    ImageFree(ImageBitmap(1));
    EXPECT_EQ(ImageById(1), nullptr);
    EXPECT_EQ(ImageLoad("after-wrap.png", 0, 0), 1);

    // Run out: the least recently used entry that nobody holds gives its id.
    Bitmap* held = BMP_GetImageMapByURL(idName(2).c_str());
    ASSERT_NE(held, nullptr);
    // Touching 3..255 and then 1 leaves the recency order 2, 3, 4 ... 255, 1.
    for (int n = 3; n <= 255; ++n) ImageById(n);
    ImageById(1);  // now 2 (held) is the least recently used, then 3
    // Id 2 is the least recently used but held, so 3 is evicted and reused; running out is logged.
    EXPECT_EQ(ImageLoad("one-too-many.png", 0, 0), 3);
    EXPECT_TRUE(testkit::waitForLogLine("3 GUI: ImageID run out"));
    EXPECT_EQ(ImageBitmap(2), held);
    // idName(3) lost its id, so it needs a new one. All ids are taken again, 2 is still held, and
    // 4 is now the least recently used.
    EXPECT_EQ(ImageLoad(idName(3).c_str(), 0, 0), 4);  // evicted, so loaded anew

    EXPECT_EQ(BMP_GetImageMapByURL(""), nullptr);
}

// An object's images outlive the cards shown meanwhile: when ids run out they
// are not taken, so the object's later removal hits its own picture only.
TEST_F(Images, RegisteredImagesAreNeverEvicted) {
    // Width 1, height 1, stride 2, matching how decode passes the stride as the third argument.
    Bitmap* own = BitmapNew(1, 1, 2);
    const int objectId = ImageRegister(own);
    ASSERT_EQ(objectId, 1);
    for (int n = 2; n <= 255; ++n) ASSERT_EQ(ImageLoad(idName(n).c_str(), 0, 0), n);
    // With held marks dropped, only the registration keeps id 1 from eviction, so the oldest
    // loaded entry, id 2, is the one reused.
    ImageReleaseHeld();  // the object's bindings card begins
    const int next = ImageLoad("one-too-many.png", 0, 0);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(ImageBitmap(objectId), own);
    // Removing by id frees only the registered picture, leaving the entry that took id 2 in place.
    ImageRemove(objectId);
    EXPECT_EQ(ImageById(objectId), nullptr);
    EXPECT_NE(ImageById(next), nullptr);
}

TEST_F(Images, ImageFreeDropsEveryEntryOfTheBitmap) {
    int a = ImageLoad("a.png", 0, 0), b = ImageLoad("b.png", 0, 0);
    Bitmap* bitmapA = ImageBitmap(a);
    ImageFree(bitmapA);
    EXPECT_EQ(ImageById(a), nullptr);
    EXPECT_NE(ImageById(b), nullptr);
    // The freed id is not reused at once. The counter moves on from the last id given, so a.png
    // gets b + 1 = 3.
    EXPECT_EQ(ImageLoad("a.png", 0, 0), b + 1);
    // A null bitmap is accepted and does nothing.
    ImageFree(nullptr);
}

TEST_F(Images, ScreenCaptureIsTheScreenPlaneAsABitmap) {
    Plane& screen = renderPlanes[PLANE_SCREEN];
    for (int y = 0; y < kPlaneHeight; ++y)
        for (int x = 0; x < kPlaneWidth; ++x) screen.pixels[y][x] = uint16_t(x * 373 + y * 7919);
    uint8_t* bmp = ScreenCapture();
    ASSERT_NE(bmp, nullptr);
    std::string file(reinterpret_cast<char*>(bmp), kCaptureBytes);
    std::free(bmp);
    writeFile("/tmp/screen.bmp", file);

    // The capture must read back as an uncompressed 176 × 220 bitmap at 8 bits a channel.
    EXPECT_EQ(run("/usr/bin/identify -format '%m %w %h %z %[type]' /tmp/screen.bmp"),
              "BMP3 176 220 8 TrueColor");
    std::string rgb = run(std::string(kConvert) + " /tmp/screen.bmp -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), size_t(kPlaneWidth) * kPlaneHeight * 3);
    int mismatches = 0;
    for (int y = 0; y < kPlaneHeight; ++y) {
        for (int x = 0; x < kPlaneWidth; ++x) {
            uint16_t p = screen.pixels[y][x];
            const auto* got =
                reinterpret_cast<const uint8_t*>(rgb.data()) + (y * kPlaneWidth + x) * 3;
            // Each 565 channel is widened by shifting alone, with the low bits left at zero. For
            // example, pixel 0xFFFF must read back as 0xF8, 0xFC, 0xF8.
            if (got[0] != ((p >> 8) & 0xF8) || got[1] != ((p >> 3) & 0xFC) ||
                got[2] != ((p << 3) & 0xFF))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The answer is larger than the socket buffer: read while it is sent.
    std::string answer;
    // The reader must run in its own thread: without it ScreenCaptureSend would block on the full
    // buffer, and join returns only once the sender closes sv[0].
    std::thread reader([&] { answer = readAll(sv[1]); });
    ScreenCaptureSend(sv[0]);
    reader.join();
    close(sv[1]);
    // The body of the answer must be byte for byte the same as the capture written to the file
    // above.
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 116214\r\n"
              "Content-Type: image/bmp\r\n\r\n" +
                  file);
}

// The answers' sender: counting only sends nothing; sending gathers pieces
// (each cut to 299 characters) and sends what it holds before it would pass
// 400 bytes with the next piece and two more.  A packet socket keeps each send
// apart.
TEST(HttpAnswerSender, CountsOrGathersUpTo400Bytes) {
    int sv[2];
    // A packet socket keeps the boundaries, so each recv returns exactly one send of the sender.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    auto sends = [&] {
        std::vector<size_t> sizes;
        char packet[1024];
        // MSG_DONTWAIT lets the loop end as soon as no packet is waiting, instead of blocking.
        for (ssize_t n; (n = recv(sv[1], packet, sizeof packet, MSG_DONTWAIT)) > 0;)
            sizes.push_back(size_t(n));
        return sizes;
    };
    const std::string piece(150, 'x');
    // The last field set to 0 makes this answer only count its bytes into counted.
    HttpAnswer counting{int16_t(sv[0]), {}, 0, 0, 0};
    answerPrintf(&counting, "%s", piece.c_str());
    answerPrintf(&counting, "%s%s", piece.c_str(), piece.c_str());  // cut to 299
    answerFlush(&counting);
    // 150 for the first piece, plus the 300-character second piece cut to 299.
    EXPECT_EQ(counting.counted, 150 + 299);
    EXPECT_TRUE(sends().empty());

    // The last field set to 1 makes this answer send.
    HttpAnswer sending{int16_t(sv[0]), {}, 0, 0, 1};
    answerPrintf(&sending, "%s", piece.c_str());
    answerPrintf(&sending, "%s", piece.c_str());                 // 300 held
    answerPrintf(&sending, "%s", std::string(98, 'y').c_str());  // 300 + 98 + 2: still held
    EXPECT_TRUE(sends().empty());
    answerPrintf(&sending, "z");  // 398 + 1 + 2 > 400: the 398 go first
    // 300 + 98 held plus 1 + 2 would pass 400, so the held 398 bytes go alone before the z is
    // kept.
    EXPECT_EQ(sends(), std::vector<size_t>{398});
    answerFlush(&sending);
    answerFlush(&sending);  // nothing left: nothing sent
    // The first flush sends the single held z; the second has nothing and sends no packet.
    EXPECT_EQ(sends(), std::vector<size_t>{1});
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Images, LogoAnswerCarriesAtMost2048Bytes) {
    auto answer = []() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        GUI_SendLogo(sv[0]);
        std::string a = readAll(sv[1]);
        close(sv[1]);
        return a;
    };
    auto headers = [](size_t n) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(n) +
               "\r\nContent-Type: image/bmp\r\n\r\n";
    };
    // The staged logo is small enough to go whole.
    std::string logo = testkit::readFile(kLogoPath);
    ASSERT_GT(logo.size(), 0u);
    ASSERT_LE(logo.size(), 2048u);
    EXPECT_EQ(answer(), headers(logo.size()) + logo);

    std::string big(3000, 'L');
    // Marks the last byte allowed, so a cut at 2047 or 2049 bytes would change the answer.
    big[2047] = 'e';
    writeFile(kLogoPath, big);
    EXPECT_EQ(answer(), headers(2048) + big.substr(0, 2048));

    ASSERT_EQ(unlink(kLogoPath), 0);
    // With the logo file gone, the connection is closed with no header at all.
    EXPECT_EQ(answer(), "");  // closed without an answer
}

// A bitmap file as the stream decoder reads it: fields most significant byte
// first, bottom row first, rows padded to 4 bytes.
struct Bmp {
    // The image size in pixels, written into the header as given, even 0.
    uint32_t width, height;
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<uint8_t> rows;      // top row first, width bytes a row
    // The defaults describe an uncompressed, one-plane, 8-bit palette bitmap with a 40-byte
    // information header.
    uint32_t infoSize = 40, planes = 1, bits = 8, compression = 0, coloursUsed = 0;

    // Header fields go most significant byte first. Palette entries go blue, green, red, 0, least
    // significant first.
    std::string bytes() const {
        std::string s = "BM";
        auto put = [&](uint32_t v, int n) {
            for (int i = n - 1; i >= 0; --i) s += char(v >> (8 * i));
        };
        // "BM" and these 12 bytes make the 14-byte file header. The next 15 fields add up to 40
        // bytes, the usual information header.
        put(0, 4), put(0, 2), put(0, 2), put(0, 4);
        put(infoSize, 4), put(width, 4), put(height, 4), put(planes, 2), put(bits, 2);
        put(compression, 4), put(0, 4), put(0, 4), put(0, 4), put(coloursUsed, 4), put(0, 4);
        // A longer information header is padded with zeros up to infoSize.
        if (infoSize > 40) s.append(infoSize - 40, '\0');
        for (uint32_t c : palette) s += {char(c), char(c >> 8), char(c >> 16), '\0'};
        // Rows are padded to a multiple of 4: for example, a width of 5 gives 8 bytes.
        uint32_t rowBytes = (width + 3) & ~3u;
        for (uint32_t y = height; y-- > 0;) {
            for (uint32_t x = 0; x < rowBytes; ++x) s += char(x < width ? rows[y * width + x] : 0);
        }
        return s;
    }
};

// One palette entry and every index 0, so the whole picture is that one colour.
Bmp solid(uint32_t w, uint32_t h, uint32_t colour) {
    Bmp b{w, h, {colour}, std::vector<uint8_t>(size_t(w) * h, 0)};
    b.coloursUsed = 1;
    return b;
}

struct Decoded {
    int width, height, state;
    std::vector<std::string> rows;  // '#' ink, '.' none
};

// Decodes file into a bitmap whose height is rounded up to a multiple of 20 rows, with 3 × width
// bytes a row. It reads the result back as one bit a pixel, most significant bit first.
Decoded decode(const std::string& file, int width, int height, size_t block) {
    Bitmap* b = BitmapNew(width, (height + 19) / 20 * 20, 3 * width);
    BmpStream* s = BmpStreamNew(b, width, height);
    int state = BMP_START;
    // The file is fed in pieces of block bytes, and the last piece may be shorter. Only the state
    // after the final piece is kept.
    for (size_t at = 0; at < file.size(); at += block)
        state = BmpStreamFeed(s, reinterpret_cast<const uint8_t*>(file.data()) + at,
                              std::min(block, file.size() - at));
    BmpStreamFree(s);
    // The decoder resets the bitmap's width and height to the size it drew, so these are read
    // after feeding.
    Decoded d{b->width, b->height, state, {}};
    for (int y = 0; y < b->height; ++y) {
        std::string row;
        for (int x = 0; x < b->width; ++x)
            row += BitmapPixels(b)[y * b->stride + x / 8] & (0x80 >> (x % 8)) ? '#' : '.';
        d.rows.push_back(row);
    }
    std::free(b);
    return d;
}

// The picture keeps its proportions inside the request and is never enlarged. 400 × 100 scales by
// 176/400 to 176 × 44, while 100 × 400 scales by 60/400 to 15 × 60.
TEST_F(Images, StreamDecoderScalesWithinTheRequest) {
    struct {
        uint32_t w, h;
        int requestW, requestH, wantW, wantH;
    } cases[] = {
        {400, 100, 176, 60, 176, 44},
        {100, 400, 176, 60, 15, 60},
        {30, 20, 176, 60, 30, 20},
        {1000, 1, 176, 60, 176, 1},  // never 0 rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Decoded d = decode(solid(c.w, c.h, 0x000000).bytes(), c.requestW, c.requestH, 4096);
        EXPECT_EQ(d.state, BMP_DONE);
        EXPECT_EQ(d.width, c.wantW);
        EXPECT_EQ(d.height, c.wantH);
        // An all-black picture must fill the last drawn row with ink.
        EXPECT_EQ(d.rows.back(), std::string(size_t(c.wantW), '#'));
    }
}

// A 0 × 0 bitmap must come back unchanged while the decoder still reaches BMP_DONE.
TEST_F(Images, StreamDecoderIntoAPictureWithoutRoomWritesNothing) {
    Bitmap* b = BitmapNew(0, 0, 0);
    BmpStream* s = BmpStreamNew(b, 176, 60);
    const std::string file = solid(4, 4, 0x000000).bytes();
    EXPECT_EQ(BmpStreamFeed(s, reinterpret_cast<const uint8_t*>(file.data()), file.size()),
              BMP_DONE);
    BmpStreamFree(s);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(b->height, 0);
    std::free(b);
}

TEST_F(Images, StreamDecoderGreyLevelsAndDither) {
    // Grey = (299 red + 587 green + 114 blue) / 1000; below 128 is ink.
    struct {
        uint32_t rgb;
        bool ink;
    } levels[] = {
        {0x00DA00, true},   // green 218: 127
        {0x00DB00, false},  // green 219: 128
        {0x00FF00, false},  // pure green: 149
        {0xFF5500, true},   // 76 + 49 = 126
        {0x808080, false},  // 128
        {0x7F7F7F, true},   // 127
    };
    for (const auto& l : levels) {
        // A 1 × 1 picture isolates the threshold from any error spreading.
        Decoded d = decode(solid(1, 1, l.rgb).bytes(), 176, 60, 4096);
        EXPECT_EQ(d.rows[0], l.ink ? "#" : ".") << std::hex << l.rgb;
    }
    // Mid grey spreads its error: about half the pixels take ink.
    Decoded d = decode(solid(32, 32, 0x808080).bytes(), 176, 60, 4096);
    int ink = 0;
    for (const auto& row : d.rows) ink += int(std::count(row.begin(), row.end(), '#'));
    // The bounds use integer division: more than 409 and fewer than 614 of the 1024 pixels.
    EXPECT_GT(ink, 32 * 32 * 4 / 10);
    EXPECT_LT(ink, 32 * 32 * 6 / 10);
}

TEST_F(Images, StreamDecoderReadsBottomUpInAnyBlocks) {
    // Index 0 is white and 1 is black, with rows listed top first, so the picture draws a V.
    Bmp b{5, 3, {0xFFFFFF, 0x000000}, {1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0}};
    b.coloursUsed = 2;
    b.infoSize = 44;  // a longer information header is skipped
    std::vector<std::string> want = {"#...#", ".#.#.", "..#.."};
    // Block sizes from 1 byte upward split the headers, palette and rows at different points, and
    // every split must decode the same.
    for (size_t block : {size_t(1), size_t(3), size_t(53), size_t(4096)}) {
        Decoded d = decode(b.bytes(), 176, 60, block);
        EXPECT_EQ(d.state, BMP_DONE) << block;
        EXPECT_EQ(d.rows, want) << block;
    }
    // Without the "BM" mark the header starts at once.
    for (size_t block : {size_t(1), size_t(4096)})
        EXPECT_EQ(decode(b.bytes().substr(2), 176, 60, block).rows, want);
}

TEST_F(Images, StreamDecoderRefusesHeadersItCannotDraw) {
    // True only when the decoder finishes and draws no ink at all.
    auto blank = [](Bmp b) {
        Decoded d = decode(b.bytes(), 176, 60, 4096);
        for (const auto& row : d.rows)
            if (row.find('#') != std::string::npos) return false;
        return d.state == BMP_DONE;
    };
    Bmp black = solid(8, 4, 0x000000);
    struct {
        const char* what;
        void (*spoil)(Bmp&);
    } cases[] = {
        {"short information header", [](Bmp& b) { b.infoSize = 12; }},
        {"two planes", [](Bmp& b) { b.planes = 2; }},
        {"24 bits", [](Bmp& b) { b.bits = 24; }},
        {"compressed", [](Bmp& b) { b.compression = 1; }},
        {"zero width", [](Bmp& b) { b.width = 0; }},
        {"zero height", [](Bmp& b) { b.height = 0; }},
        {"257 colours", [](Bmp& b) { b.coloursUsed = 257; }},
    };
    // The unspoiled black picture must draw ink, or the blank results below would prove nothing.
    EXPECT_FALSE(blank(black));
    for (const auto& c : cases) {
        Bmp b = black;
        c.spoil(b);
        // Each single change is refused: the decoder still finishes but draws nothing.
        EXPECT_TRUE(blank(b)) << c.what;
    }
}

}  // namespace
