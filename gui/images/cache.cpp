// The image cache: ids, most-recently-used order, names to files.
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "containers/containers.h"
#include "images.h"

namespace {

ImageEntry* mru = nullptr;  // head: the most recently used entry
uint8_t idCounter = 1;

uint32_t nameHash(const char* name) {
    return StrHash(name, std::strlen(name));
}

// The reserved name is hashed with its terminating NUL, so no file name
// matches it.
bool isLogo(const ImageEntry* e) {
    static const uint32_t logoHash = StrHash("LOGO", 5);
    return e->hash == logoHash;
}

void unlink(ImageEntry* e) {
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        mru = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void pushFront(ImageEntry* e) {
    e->prev = nullptr;
    e->next = mru;
    if (mru != nullptr) mru->prev = e;
    mru = e;
}

void destroy(ImageEntry* e) {
    unlink(e);
    BmpStreamFree(e->stream);
    std::free(e->bitmap);
    delete e;
}

ImageEntry* findHash(uint32_t hash) {
    for (ImageEntry* e = mru; e != nullptr; e = e->next)
        if (e->hash == hash) return e;
    return nullptr;
}

ImageEntry* findId(int id) {
    for (ImageEntry* e = mru; e != nullptr; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// The counter's id when it is free and not 0, else the next free one upward.
// With none free, the least recently used entry that may go gives up its id,
// so no two entries ever share one; 0 when even that fails.  An object's
// registered images may not go: its maker later removes or refills the id,
// which must still be its own.
int newId() {
    for (int tries = 0; tries < 256; ++tries) {
        uint8_t id = idCounter++;
        if (id != 0 && findId(id) == nullptr) return id;
    }
    syslog(LOG_ERR, "ImageID run out\n");
    ImageEntry* last = mru;
    while (last != nullptr && last->next != nullptr) last = last->next;
    for (ImageEntry* e = last; e != nullptr; e = e->prev) {
        if (isLogo(e) || e->held || e->owned) continue;
        int id = e->id;
        destroy(e);
        return id;
    }
    return 0;
}

// A name from outside stays in its folder: no ".." component anywhere, and
// an absolute name only under /var/tmp/.
bool safeName(std::string_view name) {
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return name.empty() || name[0] != '/' || name.starts_with("/var/tmp/");
}

}  // namespace

Bitmap* ImageOpen(const char* name) {
    std::string path;
    if (std::string_view(name).starts_with("/var/tmp/"))
        path = name;
    else
        path = std::string(kGraphicsDir) + name;
    Bitmap* b = nullptr;
    if (safeName(name)) b = PngLoad(path.c_str(), nullptr, nullptr, nullptr);
    if (b == nullptr) {
        syslog(LOG_ERR, "Can not open %s!\n", path.c_str());
        b = BitmapNew(0, 0, 0);
    }
    return b;
}

int ImageLoad(const char* name, int /*width*/, int /*height*/) {
    if (name == nullptr) return 0;
    const uint32_t hash = nameHash(name);
    if (ImageEntry* e = findHash(hash)) {
        unlink(e);
        pushFront(e);
        return e->id;
    }
    // Names beginning "http://" are looked for as files too and end as 0 x 0
    // bitmaps: nothing connects the download branch to the HTTP client.
    Bitmap* bitmap = ImageOpen(name);
    if (bitmap == nullptr) return 0;
    int id = newId();
    if (id == 0) {
        std::free(bitmap);
        return 0;
    }
    auto* e = new ImageEntry{uint8_t(id), hash, nullptr, bitmap, nullptr, nullptr, false, false};
    pushFront(e);
    return id;
}

ImageEntry* ImageById(int id) {
    ImageEntry* e = id > 0 ? findId(id) : nullptr;
    if (e != nullptr) {
        unlink(e);
        pushFront(e);
    }
    return e;
}

Bitmap* ImageBitmap(int id) {
    ImageEntry* e = ImageById(id);
    return e != nullptr ? e->bitmap : nullptr;
}

Bitmap* BMP_GetImageMapByURL(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    ImageEntry* e = ImageById(ImageLoad(name, 0, 0));
    if (e == nullptr) return nullptr;
    e->held = true;
    return e->bitmap;
}

void ImageReleaseHeld() {
    for (ImageEntry* e = mru; e != nullptr; e = e->next) e->held = false;
}

void ImageFree(Bitmap* bitmap) {
    if (bitmap == nullptr) return;
    for (ImageEntry* e = mru; e != nullptr;) {
        ImageEntry* next = e->next;
        if (e->bitmap == bitmap) {
            e->bitmap = nullptr;
            destroy(e);
        }
        e = next;
    }
    std::free(bitmap);
}

int ImageRegister(Bitmap* bitmap) {
    const int id = newId();
    if (id == 0) return 0;
    // Hashed with its NUL, like the logo's name: no file name matches it.
    const std::string key = "#" + std::to_string(id);
    const uint32_t hash = StrHash(key.c_str(), key.size() + 1);
    auto* e = new ImageEntry{uint8_t(id), hash, nullptr, bitmap, nullptr, nullptr, false, true};
    pushFront(e);
    return id;
}

bool ImageSetBitmap(int id, Bitmap* bitmap) {
    ImageEntry* e = id > 0 ? findId(id) : nullptr;
    if (e == nullptr) return false;
    std::free(e->bitmap);
    e->bitmap = bitmap;
    return true;
}

void ImageRemove(int id) {
    if (ImageEntry* e = id > 0 ? findId(id) : nullptr) destroy(e);
}

void ImageCacheReset() {
    while (mru != nullptr) destroy(mru);
    idCounter = 1;
}
