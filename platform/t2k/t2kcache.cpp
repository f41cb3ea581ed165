// The glyph cache manager: rendered glyphs kept first in, first out within a
// byte budget.  A glyph larger than the budget is handed out uncached.  The
// entries are found through a hash index: text is measured and drawn a glyph
// at a time, and a scan of a full cache per glyph cost more than the drawing.
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

#include "t2k_internal.h"

namespace {

struct GlyphKey {
    uint16_t fontId;
    uint8_t mode;
    uint32_t code;
    int32_t xScale, yScale;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        uint64_t h = (uint64_t(k.code) << 24) ^ (uint64_t(k.fontId) << 8) ^ k.mode;
        h ^= (uint64_t(uint32_t(k.xScale)) << 32 | uint32_t(k.yScale)) * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 29));
    }
};

}  // namespace

struct T2KCache {
    struct Entry {
        GlyphKey key;
        T2KGlyph glyph;
        std::vector<uint8_t> bits;
    };
    size_t budget = 0;
    size_t used = 0;
    bool ready = false;
    // Entries stay where they are while others are added at the back and
    // taken from the front, so the index may point at them.
    std::deque<Entry> entries;
    std::unordered_map<GlyphKey, Entry*, GlyphKeyHash> index;
    T2KGlyph last{};

    void reindex() {
        index.clear();
        for (Entry& e : entries) index.emplace(e.key, &e);
    }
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
    cache->index.clear();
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
    const GlyphKey key{fontId, mode, charCode, scaler->matrix.t00, scaler->matrix.t11};
    if (auto found = cache->index.find(key); found != cache->index.end()) {
        if (errCode != nullptr) *errCode = 0;
        return &found->second->glyph;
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
        const T2KCache::Entry& oldest = cache->entries.front();
        cache->used -= oldest.bits.size() + sizeof(T2KCache::Entry);
        cache->index.erase(oldest.key);
        cache->entries.pop_front();
    }
    cache->entries.push_back({key, g, scaler->bits});
    T2KCache::Entry& e = cache->entries.back();
    e.glyph.bits = e.bits.data();
    cache->index.emplace(key, &e);
    cache->used += bytes;
    return &e.glyph;
}

void T2KCache_PurgeFont(T2KCache* cache, uint16_t fontId) {
    if (cache == nullptr) return;
    std::deque<T2KCache::Entry> kept;
    for (T2KCache::Entry& e : cache->entries) {
        if (e.key.fontId == fontId) {
            cache->used -= e.bits.size() + sizeof(T2KCache::Entry);
        } else {
            kept.push_back(std::move(e));
            kept.back().glyph.bits = kept.back().bits.data();
        }
    }
    cache->entries.swap(kept);
    cache->reindex();
}

size_t T2KCache_BytesUsed(const T2KCache* cache) {
    return cache != nullptr ? cache->used : 0;
}
