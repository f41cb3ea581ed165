// The image cache: every image named by a card or object gets a small id
// (1-255, used inside display codes); decoded bitmaps are kept in
// most-recently-used order.  PNG files are decoded through libpng into RGB565
// with an optional alpha byte.  Also the logo and screen-capture answers of the
// HTTP side and the stream decoder that turns downloaded 8-bit bitmaps into
// one-bit pictures.  Used by the GUI main-loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kGraphicsDir = "/usr/share/graphics/";
inline constexpr const char* kLogoPath = "/usr/share/graphics/orvex.png";

// A decoded image, followed in the same allocation by its pixel rows:
// RGB565 (2 bytes, low byte first) or, with alpha set, RGB565 and an alpha
// byte (3 bytes); pictures of the stream decoder hold one bit a pixel.
struct Bitmap {
    uint16_t height;
    uint16_t width;
    uint16_t stride;  // bytes a row
    uint16_t align;   // 0 left, 1 centre, 2 right (set by a card's image element)
    uint32_t alpha;
};
static_assert(sizeof(Bitmap) == 12);

inline uint8_t* BitmapPixels(Bitmap* b) {
    return reinterpret_cast<uint8_t*>(b + 1);
}
inline const uint8_t* BitmapPixels(const Bitmap* b) {
    return reinterpret_cast<const uint8_t*>(b + 1);
}
// A zeroed bitmap (free() releases it); nullptr when memory is short.
Bitmap* BitmapNew(int width, int height, int stride);

struct BmpStream;
struct ImageEntry {
    uint8_t id;
    uint32_t hash;
    BmpStream* stream;  // while downloading
    Bitmap* bitmap;
    ImageEntry* next;
    ImageEntry* prev;
    bool held;   // handed out by BMP_GetImageMapByURL since the card began: not evicted
    bool owned;  // made by ImageRegister: its maker removes it, nothing evicts it
};

// The id of the named image (0 when none can be given).
int ImageLoad(const char* name, int width, int height);
ImageEntry* ImageById(int id);
Bitmap* ImageBitmap(int id);
Bitmap* BMP_GetImageMapByURL(const char* name);
// A new card begins: the pictures handed out for the card before (and drawn
// since) may be evicted again, least recently used first, when ids run out.
void ImageReleaseHeld();
// Frees the bitmap and every entry that refers to it.
void ImageFree(Bitmap* bitmap);
// Reads a named image; an unreadable one gives a 0 x 0 bitmap.  Names cannot
// leave /usr/share/graphics/ or, for names beginning "/var/tmp/", /var/tmp.
Bitmap* ImageOpen(const char* name);
// Decodes a PNG file; nullptr (after logging why) when it cannot.
Bitmap* PngLoad(const char* path, uint32_t* alpha, int* width, int* height);
// The same for a picture that must fit maxWidth x maxHeight (a larger one is
// refused before anything is allocated for it).
Bitmap* PngLoadWithin(const char* path, uint32_t maxWidth, uint32_t maxHeight, uint32_t* alpha,
                      int* width, int* height);
// An image made at run time (an object's bitmap or download): a new id whose
// entry no name finds, with the bitmap (taken over; may be null until it
// arrives).  The entry stays until ImageRemove, whatever cards come and go.
// 0 when no id can be given.
int ImageRegister(Bitmap* bitmap);
// Gives a registered entry its bitmap (taken over); false when the id is gone.
bool ImageSetBitmap(int id, Bitmap* bitmap);
// Removes the entry with the id and its bitmap.
void ImageRemove(int id);
// Empties the cache and restarts the id counter (start-up and tests).
void ImageCacheReset();

// The buffered sender of the HTTP answers: formats pieces of at most 299
// characters, either only counting them (mode 0) or gathering them for the
// socket, which gets what is gathered before it would pass 400 bytes and at
// answerFlush.
struct HttpAnswer {
    int16_t socket;
    char buffer[800];
    int32_t buffered;
    int32_t counted;  // characters formatted in count-only mode
    int32_t mode;     // 0 count only, else send
};
inline constexpr int kAnswerWorkBytes = 300;
inline constexpr int32_t kAnswerSendAt = 400;
void answerPrintf(HttpAnswer* answer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void answerFlush(HttpAnswer* answer);

// HTTP answers on a connection (the descriptor is closed afterwards).
void GUI_SendLogo(int connection);
void ScreenCaptureSend(int connection);
// The screen plane as a 116,214-byte Windows bitmap (free() releases it), or
// nullptr when memory is short.
inline constexpr size_t kCaptureBytes = 116214;
uint8_t* ScreenCapture();

// The stream decoder: fed block by block, writes a one-bit picture of at most
// the requested size into the bitmap.  Feeding returns the state; at
// BMP_DONE the caller frees the decoder (a refused header ends there too,
// leaving the picture blank).  A picture without room (0 x 0) gets no
// decoder: null, which feeds as BMP_DONE.
enum BmpStreamState { BMP_START = 1, BMP_HEADER, BMP_PALETTE, BMP_PIXELS, BMP_DONE };
BmpStream* BmpStreamNew(Bitmap* bitmap, int width, int height);
int BmpStreamFeed(BmpStream* stream, const uint8_t* data, size_t length);
void BmpStreamFree(BmpStream* stream);
