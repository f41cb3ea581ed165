// The glyph cache manager: rendered glyphs kept first in, first out within a
// byte budget.  A glyph larger than the budget is handed out uncached.
#include <deque>
#include <new>
#include <vector>

#include "t2k_internal.h"

struct T2KCache {
    struct Entry {
        uint16_t fontId;
        int32_t xScale, yScale;
        uint32_t code;
        uint8_t mode;
        T2KGlyph glyph;
        std::vector<uint8_t> bits;
    };
    size_t budget = 0;
    size_t used = 0;
    bool ready = false;
    std::deque<Entry> entries;
    T2KGlyph last{};
};

T2KCache* T2KCache_New(size_t bytes, int* errCode) {
    auto* cache = new (std::nothrow) T2KCache;
    if (cache != nullptr) cache->budget = bytes;
    if (errCode != nullptr) *errCode = cache != nullptr ? 0 : T2K_ERR_NO_MEMORY;
    return cache;
}

void T2KCache_Init(T2KCache* cache, int* errCode) {
    if (cache == nullptr) {
        if (errCode != nullptr) *errCode = T2K_ERR_BAD_ARGUMENT;
        return;
    }
    cache->entries.clear();
    cache->used = 0;
    cache->ready = true;
    if (errCode != nullptr) *errCode = 0;
}

void T2KCache_Delete(T2KCache* cache) {
    delete cache;
}

const T2KGlyph* T2KCache_RenderGlyph(T2KCache* cache, T2K* scaler, uint16_t fontId,
                                     uint32_t charCode, uint8_t mode, uint8_t cmd, int* errCode) {
    if (cache == nullptr || !cache->ready || scaler == nullptr) {
        if (errCode != nullptr) *errCode = T2K_ERR_BAD_ARGUMENT;
        return nullptr;
    }
    for (const T2KCache::Entry& e : cache->entries) {
        if (e.fontId == fontId && e.code == charCode && e.mode == mode &&
            e.xScale == scaler->matrix.t00 && e.yScale == scaler->matrix.t11) {
            if (errCode != nullptr) *errCode = 0;
            return &e.glyph;
        }
    }
    int err = 0;
    T2K_RenderGlyph(scaler, charCode, mode, cmd, &err);
    if (errCode != nullptr) *errCode = err;
    if (err != 0) return nullptr;
    const T2KGlyph& g = scaler->glyph;
    size_t bytes = scaler->bits.size() + sizeof(T2KCache::Entry);
    if (bytes > cache->budget) {
        cache->last = g;
        return &cache->last;
    }
    while (cache->used + bytes > cache->budget) {
        cache->used -= cache->entries.front().bits.size() + sizeof(T2KCache::Entry);
        cache->entries.pop_front();
    }
    cache->entries.push_back(
        {fontId, scaler->matrix.t00, scaler->matrix.t11, charCode, mode, g, scaler->bits});
    T2KCache::Entry& e = cache->entries.back();
    e.glyph.bits = e.bits.data();
    cache->used += bytes;
    return &e.glyph;
}

void T2KCache_PurgeFont(T2KCache* cache, uint16_t fontId) {
    if (cache == nullptr) return;
    std::deque<T2KCache::Entry> kept;
    for (T2KCache::Entry& e : cache->entries) {
        if (e.fontId == fontId) {
            cache->used -= e.bits.size() + sizeof(T2KCache::Entry);
        } else {
            kept.push_back(std::move(e));
            kept.back().glyph.bits = kept.back().bits.data();
        }
    }
    cache->entries.swap(kept);
}

size_t T2KCache_BytesUsed(const T2KCache* cache) {
    return cache != nullptr ? cache->used : 0;
}
