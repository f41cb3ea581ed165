// Font driver over the font engine (platform/t2k).
#include "btfntdrv.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "t2k.h"

FontSlot fontSlots[FONT_SLOTS];

namespace {

constexpr size_t kGlyphCacheBytes = 20000;
constexpr uint16_t kNameLanguage = 0x409;  // English (United States)
constexpr uint16_t kNameFullName = 4;
constexpr int32_t kAxisCoordinate = 0x10CCC;
constexpr uint8_t kRenderMode = T2K_GREY;
constexpr uint8_t kRenderCommand = T2K_GRID_FIT | T2K_SCAN_CONVERT;

T2KCache* glyphCache = nullptr;
// Payloads a slot owns; slots 1-4 normally borrow slot 0's.
std::unique_ptr<uint8_t[]> ownedPayload[FONT_SLOTS];
unsigned installCounter = 0;
int currentFontId = -1;
// Advances of the first 256 characters of each installed slot, -1 until
// measured: text is measured a character at a time (wrapping measures most
// characters twice), and the glyph cache's look-up cost more than the rest.
constexpr uint32_t kMemoChars = 256;
int16_t advanceMemo[FONT_SLOTS][kMemoChars];

std::atomic<unsigned> widthChanges{0};

void forgetAdvances(int slot) {
    std::fill(std::begin(advanceMemo[slot]), std::end(advanceMemo[slot]), int16_t(-1));
    widthChanges.fetch_add(1, std::memory_order_relaxed);
}

bool validSlot(int slot) {
    return slot >= 0 && slot < FONT_SLOTS;
}

// The next id of the install counter (modulo 5) that no other installed slot
// holds: the current slot and the glyph cache are found by id.  Five ids and
// at most four other slots: one is always free.
uint16_t freeFontId(int slot) {
    for (;;) {
        const auto id = uint16_t(installCounter++ % FONT_SLOTS);
        bool taken = false;
        for (int i = 0; i < FONT_SLOTS; ++i)
            taken |= i != slot && fontSlots[i].scaler != nullptr && fontSlots[i].fontId == id;
        if (!taken) return id;
    }
}

// Engine errors are reported the way the check that catches them reads.
bool check(int errCode, const char* operation) {
    if (errCode == 0) return true;
    syslog(LOG_ERR, "%s: check errCode == 0 failed [%d]\n", operation, errCode);
    return false;
}

void releaseEngineObjects(FontSlot& s, const char* operation) {
    int err = 0;
    if (s.scaler != nullptr) {
        DeleteT2K(s.scaler, &err);
        check(err, operation);
    }
    if (s.fontClass != nullptr) {
        FF_Delete_sfntClass(s.fontClass, &err);
        check(err, operation);
    }
    if (s.stream != nullptr) {
        T2K_DeleteInputStream(s.stream, &err);
        check(err, operation);
    }
    tsi_DeleteMemhandler(s.memory);
    s.scaler = nullptr;
    s.fontClass = nullptr;
    s.stream = nullptr;
    s.memory = nullptr;
}

// Sizes the slot's scaler from its size code at 72 x 72 dpi, so that the
// pixels per em equal the points.
bool transform(FontSlot& s, const char* operation) {
    int err = 0;
    T2KMatrix m{int32_t(s.sizeCode >> 8) << 16, 0, 0, int32_t(s.sizeCode & 0xFF) << 16};
    T2K_NewTransformation(s.scaler, 72, 72, &m, &err);
    if (err == 0 && T2K_GetNumAxes(s.scaler) == 1)
        T2K_SetCoordinate(s.scaler, 0, kAxisCoordinate, &err);
    return check(err, operation);
}

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return le32toh(v);
}

}  // namespace

int T2K_Init() {
    int err = 0;
    if (glyphCache == nullptr) glyphCache = T2KCache_New(kGlyphCacheBytes, &err);
    if (err == 0) T2KCache_Init(glyphCache, &err);
    return check(err, "T2K_Init") ? 0 : -1;
}

int FontLoadFile(const char* path, int slot) {
    if (!validSlot(slot) || path == nullptr) return -1;
    handset::cxx::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return -1;
    struct stat st {};
    if (fstat(file.get(), &st) != 0) return -1;
    // Too short to hold the header: nothing of it is read.
    if (st.st_size < off_t(FONT_HEADER_SIZE)) return -3;
    uint8_t header[FONT_HEADER_SIZE];
    if (handset::cxx::readFull(file.get(), header, sizeof header) != 1) return -3;
    uint32_t length = le32(header + 20);
    if (uint64_t(st.st_size) != uint64_t(length) + FONT_HEADER_SIZE) return -3;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[length ? length : 1]);
    if (payload == nullptr || handset::cxx::readFull(file.get(), payload.get(), length) != 1)
        return -3;
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= length; i += 4) sum += le32(payload.get() + i);
    if (sum != le32(header + 24)) return -2;

    // The engine objects read the payload they were made over: every slot
    // using the payload about to go is uninstalled before it is freed.
    T2K_UninstallFont(slot);
    if (const uint8_t* old = ownedPayload[slot].get()) {
        for (int i = 0; i < FONT_SLOTS; ++i) {
            if (fontSlots[i].data != old) continue;
            T2K_UninstallFont(i);
            fontSlots[i].data = nullptr;
            fontSlots[i].length = 0;
        }
    }
    ownedPayload[slot] = std::move(payload);
    fontSlots[slot].data = ownedPayload[slot].get();
    fontSlots[slot].length = length;
    return 0;
}

int FontLoadDefault(const char* path) {
    int result = FontLoadFile(path, 0);
    if (result != 0) {
        syslog(LOG_INFO, "Load %s fail:%d\n", path, result);
        return -1;
    }
    for (int i = 0; i < FONT_SLOTS; ++i) T2K_UninstallFont(i);
    for (int i = 0; i < FONT_SLOTS; ++i) {
        if (i > 0) {
            ownedPayload[i].reset();
            fontSlots[i].data = fontSlots[0].data;
            fontSlots[i].length = fontSlots[0].length;
        }
        fontSlots[i].sizeCode = kFontSizeCodes[i];
        T2K_InstallFont(i);
    }
    return 0;
}

int T2K_InstallFont(int slot) {
    if (!validSlot(slot) || fontSlots[slot].data == nullptr) return -1;
    FontSlot& s = fontSlots[slot];
    T2K_UninstallFont(slot);
    int err = 0;
    s.memory = tsi_NewMemhandler(&err);
    if (err == 0) s.stream = T2K_NewInputStream(s.memory, s.data, s.length, &err);
    int type = T2K_FONT_TYPE_NONE;
    if (err == 0) type = T2K_DetectFontType(s.stream, &err);
    if (err == 0 && type == T2K_FONT_TYPE_NONE) {
        syslog(LOG_ERR, "Failed to recognise Font type\n");
        releaseEngineObjects(s, "T2K_InstallFont");
        return -1;
    }
    if (err == 0) s.fontClass = FF_New_sfntClass(s.memory, type, s.stream, &err);
    if (err == 0) s.scaler = NewT2K(s.memory, s.fontClass, &err);
    if (err == 0) T2K_SetNameString(s.scaler, kNameLanguage, kNameFullName, &err);
    if (!check(err, "T2K_InstallFont") || !transform(s, "T2K_InstallFont")) {
        releaseEngineObjects(s, "T2K_InstallFont");
        return -1;
    }
    s.fontId = freeFontId(slot);
    forgetAdvances(slot);
    return s.fontId;
}

void T2K_UninstallFont(int slot) {
    if (!validSlot(slot)) return;
    FontSlot& s = fontSlots[slot];
    if (s.scaler == nullptr && s.memory == nullptr) return;
    if (FontCurrentSlot() == slot) currentFontId = -1;
    T2KCache_PurgeFont(glyphCache, s.fontId);
    forgetAdvances(slot);
    releaseEngineObjects(s, "T2K_UninstallFont");
}

void T2K_SelectFont(int n) {
    if (!validSlot(n) || n == FontCurrentSlot()) return;
    FontSlot& s = fontSlots[n];
    if (s.scaler == nullptr) return;
    if (transform(s, "T2K_SelectFont")) currentFontId = s.fontId;
}

int FontCurrentSlot() {
    // Installed slots hold different ids (freeFontId), so the slot found last
    // time, when it still matches, is the only one: text measures ask for
    // every character.
    thread_local int last = 0;
    if (fontSlots[last].scaler != nullptr && fontSlots[last].fontId == currentFontId) return last;
    for (int i = 0; i < FONT_SLOTS; ++i)
        if (fontSlots[i].scaler != nullptr && fontSlots[i].fontId == currentFontId) return last = i;
    return -1;
}

int FontRenderGlyph(uint32_t character, FontGlyph* glyph) {
    int slot = FontCurrentSlot();
    if (slot < 0 || glyph == nullptr) return -1;
    int err = 0;
    const T2KGlyph* g =
        T2KCache_RenderGlyph(glyphCache, fontSlots[slot].scaler, fontSlots[slot].fontId, character,
                             kRenderMode, kRenderCommand, &err);
    if (err != 0 || g == nullptr) {
        syslog(LOG_INFO, "Failed T2K_RenderGlyph() [%d]!\n", err);
        return -1;
    }
    *glyph = FontGlyph{g->bits,
                       g->width,
                       g->height,
                       g->rowBytes,
                       g->left26Dot6 >> 6,
                       g->top26Dot6 >> 6,
                       (g->advance26Dot6 + 32) >> 6,
                       g->grey != 0};
    return 0;
}

int FontGlyphWidth(uint32_t character) {
    const int slot = FontCurrentSlot();
    const bool memo = slot >= 0 && character < kMemoChars;
    if (memo && advanceMemo[slot][character] >= 0) return advanceMemo[slot][character];
    FontGlyph g{};
    if (FontRenderGlyph(character, &g) != 0) return 0;
    if (memo && g.advance >= 0 && g.advance <= INT16_MAX)
        advanceMemo[slot][character] = int16_t(g.advance);
    return g.advance;
}

unsigned FontWidthChanges() {
    return widthChanges.load(std::memory_order_relaxed);
}

void T2K_FreeMem() {
    int slot = FontCurrentSlot();
    if (slot < 0) return;
    int err = 0;
    T2K_PurgeMemory(fontSlots[slot].scaler, 1, &err);
    check(err, "T2K_FreeMem");
}
