// The XML object handlers: states 26-60 of the card grammar turn the objects
// of an XML service (menus, directories, icon and graphic menus, texts,
// images, input forms) into the card model, fetch the image files they name
// and decode their hexadecimal bitmaps.  Main loop only, except xmlImageDone
// (HTTP receive thread), which only posts.
#include "services/objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/session.h"
#include "cards/cardmodel.h"
#include "cards/handlers.h"
#include "containers/containers.h"
#include "http/http.h"
#include "images/images.h"
#include "libhandset.h"
#include "locale/codepage.h"
#include "markup/btxml.h"
#include "prompts/prompt_queue.h"
#include "render/measure.h"
#include "render/render.h"
#include "render/tables.h"
#include "services/sbxml.h"
#include "ui/modules.h"
#include "ui/shell.h"

namespace {

// objectFlags bits.
enum : uint8_t {
    // Set from the object kind at its start. Menu items then get an image code before their name,
    // and at the object's end the icon numbers in those codes are swapped for image ids.
    kIconMenu = 0x01,
    kGraphicMenu = 0x02,
    // Set between an InputItem's start and end, so a URL read there does not become the form's
    // URL.
    kInInputItem = 0x04,
    // Set inside a SoftKeyItem, so a URL read there goes to the softkey's request and is never
    // fetched as an image.
    kInSoftkey = 0x08,
    kInputObject = 0x10,
    // An object with this flag, or with kGraphicFileMenu, only remembers its URL elements; the
    // picture is fetched when the object ends.
    kImageFile = 0x20,
    kGraphicFileMenu = 0x40,
    kIconFileMenu = 0x80,
};

// Phrase index passed to GUI_lookupPhraseByIndex for the label of the voice-mail item.
constexpr int kPhraseVoiceMail = 569;
// URL fields are given kUrlMax + 1 as their size, so they hold at most kUrlMax bytes and the
// terminator.
constexpr size_t kUrlMax = 319;
constexpr int kItemWidth = 155;  // the objects' window line width (176) less 21
constexpr int kTextWidth = 174;  // that width less 2
// An input item's label wider than this many pixels pushes the input field onto the next line,
// when that line exists.
constexpr int kInputLabelMax = 132;
// A text object keeps at most this many lines. Line kTextLines then takes the "[ ... ]" mark, so a
// text object needs a buffer of kTextLines + 1 lines.
constexpr int kTextLines = 97;
// Buffer capacities for the GETs: 80 KiB for an object's picture and 10 KiB for each icon.
constexpr uint32_t kImageFileCapacity = 81920;
constexpr uint32_t kIconCapacity = 10240;
// The fetched picture is written here and then named as the main list's background.
constexpr const char* kImageFilePath = "/var/tmp/imagefile.png";

// One entry for each image the object registers, whether decoded from Data or downloaded. request
// stays null for decoded bitmaps and is cleared once a download's response is handled.
// pendingListHas checks serial together with the pointer, so a reused request address is not taken
// for an old one.
struct IconDownload {
    uint8_t imageId;
    HttpRequest* request;  // while downloading (in the sbxml pending list)
    uint32_t serial;
};

// Only the first iconCount entries are in use. releaseIcons empties them when the next object
// begins.
IconDownload icons[kXmlIcons];
int iconCount = 0;
// The single picture download of the current object, with the serial it had when it started.
HttpRequest* imageFileRequest = nullptr;
uint32_t imageFileSerial = 0;
// The picture an image-file or graphic-file-menu object names, fetched once
// the object ends: one fetch per object however many URL elements it holds
// (the last one named wins), so an object cannot start hundreds of GETs.
std::string imageFileUrl;

// The working record of the object being read. xmlBeginObject allocates it and objectEnd frees it.
// While it is null, every element other than an object's start is ignored.
XmlScratch* scratch = nullptr;
// Filled only while an input object (state 55) is read. At the object's end every input item gets
// this URL's request as its pick.
std::string inputUrl;  // the input object's URL while it is read
bool inputUrlSet = false;

// The object's line buffer and the next line to fill.
uint16_t currentLine = 0;
// The flags the object's kind added at its start, so objectEnd can clear exactly those.
uint8_t objectStartFlags = 0;

// Items and bindings belong to the sbxml session when there is one, otherwise to the current
// session.
AppSession* sbxml() {
    return sbxmlSession != nullptr ? sbxmlSession : currentSession;
}

// A null argument reads as the empty string, so the text handlers never get null.
const char* text(void* argument) {
    return argument != nullptr ? static_cast<const char*>(argument) : "";
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1. For example,
// size 4 with "hello" gives "hel".
void copyCut(char* to, std::string_view from, size_t size) {
    const size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Converts the handset's character set to UTF-8, character by character,
// until the result reaches `limit` bytes.
void convertInto(char* to, const char* from, size_t limit) {
    // The conversion writes whole sequences in order: the first limit + 8
    // bytes of it hold every character taken below.
    char head[256];
    // For a small limit the stack buffer is used. Otherwise the heap buffer gets room for three
    // output bytes per source byte plus the terminator.
    std::string all;
    char* converted = head;
    size_t room = sizeof head;
    if (limit + 8 > sizeof head) {
        all.assign(std::strlen(from) * 3 + 4, '\0');
        converted = all.data();
        room = all.size();
    }
    toUtf8(from, converted, room);
    size_t used = 0;
    while (converted[used] != '\0' && used < limit) used += CharLength(converted + used);
    std::memcpy(to, converted, used);
    to[used] = '\0';
}

// A text element into a field: copied when the object is UTF-8, else
// converted; limits as the field asks.
void takeText(char* to, const char* from, size_t copyMax, size_t convertLimit) {
    // copyMax + 1 is passed as the size, so copyMax bytes are kept.
    if (utf8Text != 0) {
        copyCut(to, from, copyMax + 1);
    } else {
        convertInto(to, from, convertLimit);
    }
}

// A leading '-' gives 0, and so does text with no digits (strtol returns 0). Other values are
// clamped to 0..255: "300" gives 255 and "-1" gives 0.
int number(const char* value) {
    if (value[0] == '-') return 0;
    long n = std::strtol(value, nullptr, 10);
    return n > 255 ? 255 : n < 0 ? 0 : int(n);
}

// Null past the buffer's capacity or when there is no buffer. Callers use the null to stop filling
// lines.
DisplayLine* lineAt(uint16_t line) {
    return mainList.lines != nullptr && line < mainList.capacity ? &mainList.lines[line] : nullptr;
}

// Appends a four-byte display code: 0x80, then the operation, then two argument bytes. Callers
// pass arguments as 0x80 + n, so no argument byte is 0 and ends the string early. strncat keeps
// the line within DISPLAY_LINE.
void putCode(char* line, uint8_t op, uint8_t a, uint8_t b) {
    const char code[5] = {char(0x80), char(op), char(a), char(b), '\0'};
    std::strncat(line, code, DISPLAY_LINE - 1 - std::strlen(line));
}

// calloc makes every line start as an empty string. When the allocation fails, capacity is 0, so
// lineAt returns null everywhere and the object writes no lines.
void setLineBuffer(int lines) {
    std::free(mainList.lines);
    mainList.lines = static_cast<DisplayLine*>(std::calloc(size_t(lines), sizeof(DisplayLine)));
    mainList.capacity = mainList.lines != nullptr ? uint16_t(lines) : 0;
    mainList.linesUsed = 0;
    currentLine = 0;
}

// currentLine can pass the capacity (textObject sets it to kTextLines + 1), so the count of used
// lines is clamped.
void finishLines() {
    mainList.linesUsed = currentLine < mainList.capacity ? currentLine : mainList.capacity;
}

Item* newItem(AppSession* owner) {
    return ItemNew(owner);
}

// ---- bitmaps from Data ----

constexpr uint16_t kDepth1[2] = {0xFFFF, 0x0000};
// A two-bit pixel value indexes these four 16-bit colours, from 0xFFFF at value 0 down to 0x0000
// at value 3.
constexpr uint16_t kDepth2[4] = {0xFFFF, 0xB576, 0x5ACB, 0x0000};

// Each pixel takes two bytes in the bitmap's row, low byte first.
void setPixel(Bitmap* b, int x, int y, uint16_t colour) {
    uint8_t* p = BitmapPixels(b) + size_t(y) * b->stride + size_t(x) * 2;
    p[0] = uint8_t(colour & 0xFF);
    p[1] = uint8_t(colour >> 8);
}

// iconSlot holds the IconIndex plus one, so 0 means no slot was named. A slot outside the table is
// ignored.
void storeIconImage(uint8_t id) {
    const int slot = scratch->iconSlot - 1;
    if (slot >= 0 && slot < kXmlIcons) scratch->iconImages[slot] = id;
}

void placeImage(uint8_t id, int height) {
    const int start = (linesPerPage * lineHeight - height + lineHeight / 2) / 2 / lineHeight;
    const int slices = height / lineHeight + 1;
    int line = start < 0 ? 0 : start;
    for (int slice = 0; slice < slices && slice < 0x80; ++slice, ++line) {
        DisplayLine* l = lineAt(uint16_t(line));
        if (l == nullptr) break;  // past the object's lines: dropped
        (*l)[0] = '\0';
        putCode(*l, DC_IMAGE, id, uint8_t(0x80 + slice));
    }
    // Later lines follow the image, never lines inside it.
    if (line > currentLine) currentLine = uint16_t(line);
}

// Needs a width from 1 to 175 and a nonzero depth. A depth other than 1 or 2 registers an image
// whose pixels are never set. The hex text packs pixels with no padding at row ends: depth 1 takes
// eight pixels per byte, high bit first, and depth 2 takes four, highest pair first. Decoding
// stops once height rows are filled.
void dataBitmap(const char* data) {
    XmlScratch& x = *scratch;
    if (x.width == 0 || x.width >= 176 || x.depth == 0) return;
    if (iconCount >= kXmlIcons) return;
    Bitmap* b = BitmapNew(x.width, x.height, x.width * 2);
    if (b == nullptr) return;
    const int perByte = x.depth == 1 ? 8 : x.depth == 2 ? 4 : 0;
    int px = 0, py = 0;
    const size_t length = std::strlen(data);
    for (size_t i = 0; perByte != 0 && i < length && py < x.height; i += 2) {
        // The first character of each pair gives the low four bits and the second the high four.
        // An odd trailing character stands alone.
        int byte = xmlHexNibble(data[i]);
        if (i + 1 < length) byte += 16 * xmlHexNibble(data[i + 1]);
        for (int k = 0; k < perByte && py < x.height; ++k) {
            uint16_t colour;
            if (x.depth == 1) {
                colour = kDepth1[(byte >> (7 - k)) & 1];
            } else {
                colour = kDepth2[(byte >> (6 - 2 * k)) & 3];
            }
            setPixel(b, px, py, colour);
            if (++px == x.width) {
                px = 0;
                ++py;
            }
        }
    }
    // An id of 0 means the image could not be registered, and the bitmap is freed.
    const int id = ImageRegister(b);
    if (id == 0) {
        std::free(b);
        return;
    }
    // Recorded so that releaseIcons removes the image when the next object begins. There is no
    // request because nothing is downloaded.
    icons[iconCount++] = IconDownload{uint8_t(id), nullptr, 0};
    // An icon menu keeps the id for its icon slot. Any other object draws the bitmap in its lines.
    if (x.objectFlags & kIconMenu)
        storeIconImage(uint8_t(id));
    else
        placeImage(uint8_t(id), x.height);
}

// ---- image files ----

void releaseIcons() {
    // A download still in flight is taken out of the pending list, but only if it is there under
    // the same serial. Its late response then fails the check in imageResponse and is dropped.
    for (int i = iconCount - 1; i >= 0; --i) {
        if (icons[i].request != nullptr && sbxmlSession != nullptr &&
            pendingListHas(sbxmlSession->pending, icons[i].request, icons[i].serial))
            pendingListRemove(&sbxmlSession->pending, icons[i].request);
        ImageRemove(icons[i].imageId);
        icons[i] = IconDownload{};
    }
    iconCount = 0;
}

// Drops the image-file request still in flight: one picture at a time.
void cancelImageFile() {
    // The same serial check as for icons, so a request already finished and removed is not removed
    // again.
    if (imageFileRequest != nullptr && sbxmlSession != nullptr &&
        pendingListHas(sbxmlSession->pending, imageFileRequest, imageFileSerial))
        pendingListRemove(&sbxmlSession->pending, imageFileRequest);
    imageFileRequest = nullptr;
    imageFileSerial = 0;
}

// Without an sbxml session nothing is fetched. Each request started here goes on the session's
// pending list, which imageResponse checks.
HttpRequest* startDownload(const char* url, uint32_t capacity) {
    if (sbxmlSession == nullptr) return nullptr;
    HttpRequest* request = httpCreateGet(url, capacity, xmlImageDone);
    if (request == nullptr) return nullptr;
    pendingListAdd(&sbxmlSession->pending, request);
    return request;
}

// Image-file and graphic-file-menu objects only remember the URL. Anything else registers an empty
// image first, so items can name its id before the data arrive. If the download fails to start,
// the id stays empty.
void imageUrl(const char* url) {
    XmlScratch& x = *scratch;
    if (x.objectFlags & (kImageFile | kGraphicFileMenu)) {
        imageFileUrl = url;
        return;
    }
    if (iconCount >= kXmlIcons) return;
    const int id = ImageRegister(nullptr);
    if (id == 0) return;
    HttpRequest* request = startDownload(url, kIconCapacity);
    icons[iconCount++] =
        IconDownload{uint8_t(id), request, request != nullptr ? request->serial : 0};
    storeIconImage(uint8_t(id));
}

// Writes the bytes whole to a fresh file at path (whatever was there goes;
// links are not followed).  False when it could not, leaving no file.
bool writeFresh(const char* path, const char* data, size_t length) {
    // The unlink and then O_EXCL with O_NOFOLLOW make the open fail instead of writing through any
    // file or link still at the path. The file is readable only by its owner.
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syslog(LOG_ERR, "Can not create %s\n", path);
        return false;
    }
    size_t done = 0;
    // Loops over short writes. An error or a zero-byte write stops the loop, and the partial file
    // is then removed.
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    if (done != length) {
        unlink(path);
        return false;
    }
    return true;
}

// ---- items ----

// Appends the pick request's xMLiD when the request stays under 320.
void addItemNumber(std::string& pick, int number) {
    // For index 7 this appends "&amp;xMLiD=7", which is 12 bytes. The buffer has room after the
    // prefix for any int. The number is left out whole, not cut, when the request would reach 320
    // bytes.
    char more[32] = "&amp;xMLiD=";
    constexpr size_t kHead = sizeof "&amp;xMLiD=" - 1;
    const char* end = std::to_chars(more + kHead, more + sizeof more, number).ptr;
    const size_t n = size_t(end - more);
    if (pick.size() + n < 320) pick.append(more, n);
}

// Bytes from 0x80 up count as word characters, so a break never splits a multibyte character.
bool isWordChar(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Lays a menu item's text out on lines of kItemWidth pixels: a break goes
// after the last character that is no letter, digit or high byte (looking
// back no further than the line's first non-blank), else right before the
// character, and inserts a line feed and two blanks.
void layoutItemText(const std::string& in, std::string& out) {
    out.clear();
    size_t lineStart = 0;  // in out
    // Pixels left on the current line.
    int width = kItemWidth;
    UnitWidthMemo unitWidth;
    for (size_t i = 0; i < in.size();) {
        const char* p = in.c_str() + i;
        const size_t n = UnitLength(p);
        if (n == 0) break;
        if (*p == '\n') {
            out += '\n';
            lineStart = out.size();
            width = kItemWidth;
            i += n;
            continue;
        }
        // Display codes take no width.
        const bool code = static_cast<unsigned char>(*p) == DC_START && n == DC_LENGTH;
        const int w = code ? 0 : unitWidth(p);
        // A break happens only when the line already holds something, so a single character wider
        // than the line still goes on it.
        if (width - w < 0 && out.size() > lineStart) {
            size_t breakAt = out.size();  // right before the character
            if (n == 1) {
                size_t first = lineStart;
                while (first < out.size() && out[first] == ' ') ++first;
                for (size_t k = out.size(); k > first; --k)
                    if (!isWordChar(static_cast<unsigned char>(out[k - 1]))) {
                        // The break goes after that character, so a blank stays at the end of the
                        // earlier line and the word moves down whole.
                        breakAt = k;
                        break;
                    }
            }
            out.insert(breakAt, "\n  ");
            // The new line starts at the two blanks after the line feed. Its width is measured
            // again, because the moved word is already on it.
            lineStart = breakAt + 1;
            {
                FontSlotKeeper keep(0);
                width = kItemWidth - TextWidth(out.c_str() + lineStart);
            }
            unitWidth.follow();
        }
        if (n == 1)
            out.push_back(*p);
        else
            out.append(p, n);
        width -= w;
        i += n;
    }
}

// Lists the item with its pick request and display text, each set once.
void listMenuItem(Item* item, std::string& pick, const std::string& display) {
    // A full list, or no line left, frees the item and lists nothing.
    if (mainList.count >= MAINLIST_ITEMS || lineAt(currentLine) == nullptr) {
        ItemFree(item);
        return;
    }
    // The item's list index goes both into its xMLiD and into each line's code byte (0x80 +
    // index).
    const int index = mainList.count;
    addItemNumber(pick, index);
    DStrSet(&item->onpick, pick.c_str());
    static std::string laid;  // keeps its room from item to item
    {
        FontSlotKeeper slot(0);
        layoutItemText(display, laid);
    }
    item->firstLine = currentLine;
    item->lastLine = currentLine;
    int lineNumber = 0;
    // The display lines hold only codes naming the item and the line within it; the text stays in
    // item->text. The condition start <= size makes even an empty text give one line.
    for (size_t start = 0; start <= laid.size();) {
        size_t end = laid.find('\n', start);
        if (end == std::string::npos) end = laid.size();
        if (lineNumber > 0) {
            // A further line only for text other than blanks, and while lines remain.
            const size_t next = laid.find_first_not_of(' ', start);
            // A segment holding only blanks adds no line. A trailing continuation with nothing
            // after its two blanks is dropped this way.
            if (next == std::string::npos || next >= end) break;
            if (lineAt(currentLine) == nullptr) break;
        }
        DisplayLine* l = lineAt(currentLine);
        (*l)[0] = '\0';
        putCode(*l, DC_ITEM_MENU, uint8_t(0x80 + index), uint8_t(0x80 + lineNumber));
        item->lastLine = currentLine;
        ++currentLine;
        ++lineNumber;
        start = end + 1;
    }
    DStrSet(&item->text, laid.c_str());
    mainList.items[mainList.count++] = item;
}

void menuItemEnd() {
    XmlScratch& x = *scratch;
    // Item names keep their line feeds only between the item's start and end.
    keepLineFeeds = 0;
    x.inMenuItem = 0;
    Item* item = newItem(sbxml());
    if (item == nullptr) return;
    // The working texts keep their room from item to item.
    static std::string pick, display;
    xmlUrlRequestInto(pick, x.url);
    display.clear();
    // itemIcon still holds the IconIndex plus one here. iconNumbersToIds swaps it for the image id
    // when the object ends. 0xFF means the item named no icon.
    if ((x.objectFlags & (kIconMenu | kIconFileMenu)) && x.itemIcon != 0xFF) {
        const char code[5] = {char(0x80), char(DC_IMAGE), char(x.itemIcon), char(0x80), '\0'};
        display = code;
        display += ' ';
    }
    display += x.name;
    if (display.size() > 320) display.resize(320);
    item->flags = x.itemFlags;
    if (!(x.objectFlags & kGraphicMenu)) {
        listMenuItem(item, pick, display);
        return;
    }
    // A graphic menu's items bind the digit keys in turn.
    ItemFree(item);
    // Items after the last key name get no binding.
    if (x.nextKey >= KEY_NAMES) return;
    auto* binding = static_cast<KeyBinding*>(std::calloc(1, sizeof(KeyBinding)));
    if (binding != nullptr) {
        DStrSet(&binding->id, kKeyNames[x.nextKey]);
        DStrSet(&binding->onpick, pick.c_str());
        binding->flags = 1;
        binding->session = sbxml();
        // Any earlier binding on that key is freed and replaced.
        KeyBindingFree(keyBindings[x.nextKey]);
        keyBindings[x.nextKey] = binding;
    }
    // The key is used up even when the allocation failed, so the next item binds the key after it.
    ++x.nextKey;
}

void softkeyEnd() {
    XmlScratch& x = *scratch;
    // Clears the flag first, so URLs after the softkey are routed normally again.
    x.objectFlags &= uint8_t(~kInSoftkey);
    Item* item = newItem(sbxml());
    if (item == nullptr) return;
    // The softkey's URL becomes its pick request, and the URL read as urlDown becomes its
    // highlight request.
    DStrSet(&item->onpick, xmlUrlRequest(x.url).c_str());
    DStrSet(&item->onhilite, xmlUrlRequest(x.urlDown).c_str());
    DStrSet(&item->text, x.name);
    // Position "-1" sets the push-to-talk softkeys from the two requests; the item itself is not
    // kept.
    if (x.softkeyPosition == 0xFF) {
        pttSoftkeysSet(DStrText(&item->onhilite), DStrText(&item->onpick), sbxml());
        ItemFree(item);
        return;
    }
    // Refused when the softkeys are full, when a nameless softkey is not the first, or when the
    // card does not take it.
    if (softkeyList.count >= SOFTKEYS || (x.name[0] == '\0' && softkeyList.count != 0) ||
        !CardAddSoftkey(item)) {
        ItemFree(item);
        return;
    }
    RequestRedraw(PANE_SOFTKEYS);
}

void inputItemEnd() {
    XmlScratch& x = *scratch;
    x.objectFlags &= uint8_t(~kInInputItem);
    // No pick is set here; objectEnd gives every input item the form's URL request.
    if (mainList.count >= MAINLIST_ITEMS || lineAt(currentLine) == nullptr) return;
    Item* item = newItem(currentSession);
    if (item == nullptr) return;
    DStrSet(&item->name, x.queryParam);
    DStrSet(&item->value, x.defaultValue);
    DStrSet(&item->text, x.name);
    item->flags = xmlInputFlags(x.inputFlags);
    const int index = mainList.count;
    DisplayLine* l = lineAt(currentLine);
    // The label is the item's name followed by a colon.
    copyCut(*l, std::string(x.name) + ":", DISPLAY_LINE);
    item->firstLine = currentLine;
    {
        FontSlotKeeper slot(0);
        // When the label is wider than kInputLabelMax and another line exists, the field moves to
        // that line. firstLine stays on the label's line.
        if (TextWidth(*l) > kInputLabelMax && lineAt(uint16_t(currentLine + 1)) != nullptr)
            l = lineAt(++currentLine);
    }
    std::strncat(*l, " ", DISPLAY_LINE - 1 - std::strlen(*l));
    // When the code no longer fits, the label is still shown without its field code.
    if (std::strlen(*l) + DC_LENGTH < DISPLAY_LINE)
        putCode(*l, DC_ITEM_INPUT, uint8_t(0x80 + index), 0x80);
    item->lastLine = currentLine;
    ++currentLine;
    mainList.items[mainList.count++] = item;
}

// ---- text objects ----

bool isSpace(char c) {
    return c == ' ';
}

// Text that is not UTF-8 is converted whole first, with room for three bytes per source byte.
void textObject(const char* raw) {
    std::string converted;
    if (utf8Text == 0) {
        converted.assign(std::strlen(raw) * 3 + 3, '\0');
        toUtf8(raw, converted.data(), converted.size());
        converted.resize(std::strlen(converted.c_str()));
        raw = converted.c_str();
    }
    while (*raw == '\r' || *raw == '\n') ++raw;
    FontSlotKeeper slot(0);
    UnitWidthMemo unitWidth;
    int line = 0;
    std::string current;
    int left = kTextWidth;
    bool truncated = false;
    // Writes the line only while a buffer line exists, but always counts it, so the loop can
    // detect the limit.
    auto flush = [&]() {
        if (DisplayLine* l = lineAt(uint16_t(line))) copyCut(*l, current, DISPLAY_LINE);
        ++line;
        current.clear();
        left = kTextWidth;
    };
    const char* p = raw;
    while (*p != '\0') {
        if (line >= kTextLines) {
            truncated = true;
            break;
        }
        if (*p == '\r') {
            ++p;
            continue;
        }
        if (*p == '\n') {
            ++p;
            if (*p == '\r') ++p;
            if (*p == '\0') break;  // a line feed at the end adds no line
            flush();
            continue;
        }
        const size_t n = CharLength(p);
        const int w = unitWidth(p);
        // At a blank, measures the blank and the word after it. If they reach the room left but
        // would fit on an empty line, the blank is dropped and the word starts the next line. For
        // example, with 30 pixels left and a 3-pixel blank before a 40-pixel word, the sum of 43
        // is at least 30 and under 174, so the text wraps. A word wider than a whole line is
        // broken character by character instead.
        if (isSpace(*p)) {
            int sum = 0;
            bool wrap = false;
            for (const char* q = p; *q != '\0';) {
                if (q != p && (*q == ' ' || *q == '\r' || *q == '\n')) break;
                sum += unitWidth(q);
                if (sum >= left) {
                    wrap = sum < kTextWidth;
                    break;
                }
                q += CharLength(q);
            }
            if (wrap) {
                ++p;  // the blank goes
                flush();
                continue;
            }
        }
        // Breaks before the character when the line has no room for it.
        if (left - w <= 0 && !current.empty()) {
            flush();
            // The next pass through the loop marks the text as truncated.
            if (line >= kTextLines) continue;
        }
        current.append(p, n);
        left -= w;
        p += n;
    }
    if (!truncated && !current.empty()) flush();
    // Line kTextLines shows the mark, and the count of used lines becomes kTextLines + 1.
    if (truncated) {
        if (DisplayLine* l = lineAt(uint16_t(kTextLines))) copyCut(*l, "[ ... ]", DISPLAY_LINE);
        line = kTextLines + 1;
    }
    currentLine = uint16_t(line);
    finishLines();
    // No items: the pane scrolls an item-less list line by line.
}

// ---- objects ----

struct ObjectKind {
    int state;
    int lines;
    uint32_t listFlags;
    uint8_t objectFlags;
    const char* bindings;
    bool rebuild;
};

constexpr ObjectKind kObjects[] = {
    {27, 299, 0, 0, "card=keyssel", true},
    {33, 299, 0, 0, "card=keysdir", true},
    {28, 99, 0, kIconMenu, "card=keyssel", true},
    {29, 99, 0, kIconMenu | kIconFileMenu, "card=keyssel", true},
    {34, 10, LIST_NO_HIGHLIGHT | LIST_NO_DELIMIT, kGraphicMenu, "card=keysupd", true},
    {35, 10, LIST_NO_HIGHLIGHT | LIST_NO_DELIMIT, kGraphicMenu | kGraphicFileMenu, "card=keysupd",
     true},
    {36, 99, 0, 0, "card=keysupd", true},
    {38, 99, LIST_NO_HIGHLIGHT | LIST_NO_DELIMIT, 0, "card=keysupd", false},
    {39, 99, LIST_NO_HIGHLIGHT | LIST_NO_DELIMIT, kImageFile, "card=keysupd", false},
    {55, 99, LIST_NO_HIGHLIGHT, kInputObject, "card=keysinput", true},
};

// Linear search. Null for the states handled element by element.
const ObjectKind* kindOf(int state) {
    for (const ObjectKind& k : kObjects)
        if (k.state == state) return &k;
    return nullptr;
}

// The item picks the DO_CALLVM event, and its label is the looked-up phrase. The item is made
// before the line is checked and is freed when no line is left.
void voiceMailItem() {
    Item* item = newItem(currentSession);
    if (item == nullptr) return;
    char label[PHRASE_TRANSLATION_LEN] = "";
    GUI_lookupPhraseByIndex(kPhraseVoiceMail, label);
    DStrSet(&item->text, label);
    DStrSet(&item->onpick, "event=DO_CALLVM");
    DisplayLine* l = lineAt(currentLine);
    if (l == nullptr) {
        ItemFree(item);
        return;
    }
    putCode(*l, DC_ITEM_MENU, uint8_t(0x80 + mainList.count), 0x80);
    item->firstLine = item->lastLine = currentLine++;
    mainList.items[mainList.count++] = item;
}

// xmlBeginObject resets the card and allocates the working record. Without that record the
// object's elements are all ignored.
void objectStart(const ObjectKind& kind) {
    xmlBeginObject();
    if (scratch == nullptr) return;  // no working record: the object is not read
    panes[PANE_MAINLIST].owner = currentSession;
    setLineBuffer(kind.lines);
    mainList.flags |= kind.listFlags;
    scratch->objectFlags |= kind.objectFlags;
    objectStartFlags = kind.objectFlags;
    // A graphic menu's items bind the digit keys from KEY_1 onwards.
    if (kind.objectFlags & kGraphicMenu) scratch->nextKey = uint8_t(KeyIndex("KEY_1"));
    if (kind.state == 55) {
        inputUrl.clear();
        inputUrlSet = true;
    }
    // The voice-mail entry comes first only in state 27, and only when fromMessagesUrl is set.
    if (kind.state == 27 && fromMessagesUrl != 0) voiceMailItem();
}

// Only item texts that start with an image code are changed. The third byte holds the IconIndex
// plus one; the high bit is dropped from it. For example, IconIndex 0 gives byte 1, which reads as
// icon 0 and becomes iconImages[0]. Icons with no image stored keep their number.
void iconNumbersToIds() {
    for (int i = 0; i < mainList.count; ++i) {
        const char* t = DStrText(&mainList.items[i]->text);
        if (static_cast<unsigned char>(t[0]) != DC_START ||
            static_cast<unsigned char>(t[1]) != DC_IMAGE)
            continue;
        const int icon = (static_cast<unsigned char>(t[2]) % 128) - 1;
        if (icon < 0 || icon >= kXmlIcons || scratch->iconImages[icon] == 0) continue;
        std::string s = t;
        s[2] = char(scratch->iconImages[icon]);
        DStrSet(&mainList.items[i]->text, s.c_str());
    }
}

void objectEnd(const ObjectKind& kind) {
    if (scratch == nullptr) return;
    // Runs before anything else at the end, while the icon table in the working record still
    // exists.
    if (kind.objectFlags & kIconMenu) iconNumbersToIds();
    if (kind.state == 55) {
        const std::string pick = xmlUrlRequest(inputUrl.c_str());
        // Every input item gets the form's URL request as its pick.
        for (int i = 0; i < mainList.count; ++i) DStrSet(&mainList.items[i]->onpick, pick.c_str());
        inputUrl.clear();
        inputUrlSet = false;
    }
    // finishLines is skipped for state 36, whose linesUsed stays as it was already set.
    if (kind.state != 36) finishLines();
    // Only the last URL that was named is fetched, and any earlier picture still in flight is
    // dropped first.
    if (!imageFileUrl.empty()) {
        cancelImageFile();
        imageFileRequest = startDownload(imageFileUrl.c_str(), kImageFileCapacity);
        imageFileSerial = imageFileRequest != nullptr ? imageFileRequest->serial : 0;
        imageFileUrl.clear();
    }
    xmlFinishBindings(kind.bindings);
    xmlTitlePrefix();
    std::string title = DStrText(&mainList.title);
    // The title is read with strnlen, so it is never read past its field.
    title.append(scratch->title, strnlen(scratch->title, sizeof scratch->title));
    DStrSet(&mainList.title, title.c_str());
    scratch->objectFlags &= uint8_t(~objectStartFlags);
    if (kind.rebuild) RequestRedraw(PANE_MAINLIST);
    // Freeing the record makes every element after the object's end ignored until the next object
    // starts.
    std::free(scratch);
    scratch = nullptr;
}

bool active() {
    return scratch != nullptr;
}

}  // namespace

// ---- shared pieces ----

int xmlHexNibble(char c) {
    // Returns the table entry for the digit's value, not the value itself. Any other character
    // reads as 0.
    static constexpr uint8_t kValues[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    if (c >= '0' && c <= '9') return kValues[c - '0'];
    if (c >= 'a' && c <= 'f') return kValues[c - 'a' + 10];
    if (c >= 'A' && c <= 'F') return kValues[c - 'A' + 10];
    return 0;  // not a hexadecimal digit
}

// Letters that are not listed are ignored.
uint32_t xmlInputFlags(const char* letters) {
    uint32_t flags = 0;
    for (const char* c = letters; *c != '\0'; ++c) {
        switch (*c) {
            case 'A':
                flags |= 0x03;
                break;
            case 'U':
                flags |= 0x01;
                break;
            case 'L':
                flags |= 0x80;
                break;
            case 'T':
            case 'N':
                flags |= 0x02;
                break;
            case 'E':
                flags |= 0x100;
                break;
            case 'P':
                flags |= 0x10;
                break;
            default:
                break;
        }
    }
    // When nothing but 0x10 is set, 0x03 is added, the same as 'A'. So "" gives 0x03, "P" gives
    // 0x13 and "NL" gives 0x82.
    if ((flags & ~0x10u) == 0) flags |= 0x03;
    return flags;
}

// Builds "event=URL&amp;url=" and then the URL, with each '&' written as "&amp;". Copying stops at
// 313 bytes, but the entity can take the result to 317. For example, "a&b" gives
// "event=URL&amp;url=a&amp;b".
void xmlUrlRequestInto(std::string& out, const char* text) {
    constexpr size_t kLimit = 313;  // no character starts at or past it
    out.reserve(kLimit + 8);
    out = "event=URL&amp;url=";
    const char* c = text;
    while (*c != '\0' && out.size() < kLimit) {
        if (*c == '&') {
            out += "&amp;";
            ++c;
            continue;
        }
        size_t n = 0;
        const size_t room = kLimit - out.size();
        while (n < room && c[n] != '\0' && c[n] != '&') ++n;
        out.append(c, n);
        c += n;
    }
}

std::string xmlUrlRequest(const char* text) {
    std::string out;
    xmlUrlRequestInto(out, text);
    return out;
}

void xmlResetCard() {
    // Resets the window width and the blank-keeping mode, and clears the softkey, main-list and
    // prompt panes.
    windowWidth = 176;
    keepSpaces = 0;
    PaneReset(PANE_SOFTKEYS);
    PaneReset(PANE_MAINLIST);
    PaneReset(PANE_PROMPT);
    for (KeyBinding*& binding : keyBindings) {
        // Frees only the key bindings that belong to the sbxml session; other sessions' bindings
        // stay.
        if (binding != nullptr && sbxmlSession != nullptr && binding->session == sbxmlSession) {
            KeyBindingFree(binding);
            binding = nullptr;
        }
    }
    pttSoftkeysClear();
}

// Forgets the request without touching the pending list, because the response has already been
// handled.
void xmlForgetImageFile() {
    imageFileRequest = nullptr;
    imageFileSerial = 0;
}

void xmlBeginObject() {
    // The prompt line: the card prompts and the instruction of the request's
    // card ("Requesting..."), which an object with softkeys of its own would
    // otherwise leave over its prompt.
    promptLevel0(nullptr);
    promptLevel4(0, "");
    // A record left over from an object that never ended is reused.
    if (scratch == nullptr) scratch = static_cast<XmlScratch*>(std::malloc(sizeof(XmlScratch)));
    if (scratch == nullptr) return;
    std::memset(scratch, 0, sizeof *scratch);
    // 0xFF marks that no icon has been named.
    scratch->itemIcon = 0xFF;
    // The title starts as the title of the last history entry.
    if (sbxmlHistory != nullptr && sbxmlHistory->count > 0)
        copyCut(scratch->title, sbxmlHistory->entries[sbxmlHistory->count - 1].title,
                sizeof scratch->title);
    xmlResetCard();
    if (sbxmlSession != nullptr) {
        List* params = sbxmlSession->params;
        // The list is circular with params as its head. Only the href and event parameters are
        // kept. The next node is taken before a node is removed.
        for (ListNode* n = params->next; n != reinterpret_cast<ListNode*>(params);) {
            ListNode* next = n->next;
            const char* key = static_cast<const char*>(n->key);
            if (std::strcmp(key, "href") != 0 && std::strcmp(key, "event") != 0)
                ListRemove(params, n);
            n = next;
        }
    }
    // The previous object's images and picture download are dropped before the new object can
    // start any.
    releaseIcons();
    cancelImageFile();
    imageFileUrl.clear();
    DStrFree(&mainList.background);
    mainList.firstLineItemLine = NO_LINE_ITEM;
    mainList.firstLineItemIndex = NO_LINE_ITEM;
    mainList.lineMode = 0;
    RequestRedraw(PANE_MAINLIST);
}

void xmlFinishBindings(const char* card) {
    // With no softkeys shown, the card request is posted instead of binding keys.
    if (softkeyList.count == 0 && !pttSoftkeysShown()) {
        postRequest(sbxml(), card);
        return;
    }
    struct Bind {
        const char* key;
        const char* id;
        const char* request;
    };
    const bool directory = std::strcmp(card, "card=keysdir") == 0;
    // On-hook releases everything. Off-hook accepts with reason offhook in a directory, and
    // otherwise passes the off-hook key on.
    const Bind binds[] = {
        {"KEY_ONHOOK", "ONHOOK", "event=APP_RELEASE_ALL"},
        {"KEY_OFFHOOK", "OFFHOOK",
         directory ? "event=KEY_ACCEPT&amp;reason=offhook" : "event=KEY_OFFHOOK"},
    };
    for (const Bind& b : binds) {
        const int key = KeyIndex(b.key);
        auto* binding = static_cast<KeyBinding*>(std::calloc(1, sizeof(KeyBinding)));
        // A key name that is not known skips its binding.
        if (key < 0 || binding == nullptr) {
            std::free(binding);
            continue;
        }
        DStrSet(&binding->id, b.id);
        DStrSet(&binding->onpick, b.request);
        binding->flags = 1;
        binding->session = sbxml();
        KeyBindingFree(keyBindings[key]);
        keyBindings[key] = binding;
    }
    RequestRedraw(PANE_MAINLIST);
    RequestRedraw(PANE_SOFTKEYS);
}

void xmlTitlePrefix() {
    static constexpr const char* kIcons[] = {"Services.png", "Help.png", "Directories.png"};
    // Any titleIconKind outside 0 to 2 uses the first icon.
    const int kind = titleIconKind >= 0 && titleIconKind <= 2 ? titleIconKind : 0;
    const int id = ImageLoad(kIcons[kind], 0, 0);
    const char code[6] = {char(0x80), char(DC_ICON), char(id), char(DC_ICON_IMAGE), ' ', '\0'};
    // An id of 0 would end the code string early, so a failed load leaves just a blank before the
    // title.
    DStrSet(&mainList.title, id != 0 ? code : " ");
}

void xmlImageDone(HttpRequest* request) {
    // Runs on the HTTP receive thread and only posts a reference. The main loop handles the
    // response in imageResponse.
    postHttpRef(kRecImageResponse, request);
}

void xmlSaveImage(HttpRequest* request) {
    if (sbxmlSession == nullptr) return;
    // Only a finished request with a buffer and a non-negative length is stored. Any other
    // response just clears its request from the icon table.
    if (request->state == REQ_DONE && request->buffer != nullptr && request->length >= 0) {
        const size_t length = size_t(request->length);
        if (request == imageFileRequest) {
            // When the file cannot be written, the background stays as it was.
            if (writeFresh(kImageFilePath, request->buffer, length)) {
                DStrSet(&mainList.background, kImageFilePath);
                RequestRedraw(PANE_MAINLIST);
            }
        } else {
            for (int i = 0; i < iconCount; ++i) {
                if (icons[i].request != request) continue;
                char path[] = "/var/tmp/iconfile0.png";
                // Each icon gets its own file, named by its index in the table.
                path[17] = char('0' + i);
                if (writeFresh(path, request->buffer, length)) {
                    // An icon larger than the screen cannot be shown: not decoded.
                    Bitmap* bitmap =
                        PngLoadWithin(path, kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr);
                    if (bitmap != nullptr && ImageSetBitmap(icons[i].imageId, bitmap))
                        RequestRedraw(PANE_MAINLIST);
                    else
                        std::free(bitmap);
                }
                // The request is cleared whether or not the image was stored, so the entry no
                // longer counts as in flight.
                icons[i].request = nullptr;
                break;
            }
        }
    } else {
        for (int i = 0; i < iconCount; ++i)
            if (icons[i].request == request) icons[i].request = nullptr;
    }
    if (request == imageFileRequest) xmlForgetImageFile();
    // The request always leaves the pending list once it has been handled.
    pendingListRemove(&sbxmlSession->pending, request);
}

void imageResponse(const HttpRef& ref) {
    // The serial check drops a response whose request was cancelled by a newer object, even when
    // the address was reused.
    if (ref.request == nullptr || sbxmlSession == nullptr ||
        !pendingListHas(sbxmlSession->pending, ref.request, ref.serial))
        return;  // the object was replaced meanwhile: dropped
    xmlSaveImage(ref.request);
}

// ---- the handlers of states 26-60 ----

void XmlObjectHandler(int16_t code, void* argument, int state) {
    // States 26 and 30 take nothing.
    if (state == 26 || state == 30) return;
    if (const ObjectKind* kind = kindOf(state)) {
        if (code == BTXML_START) objectStart(*kind);
        if (code == BTXML_END) objectEnd(*kind);
        return;
    }
    // Elements of an object whose start found no working record are ignored.
    if (!active()) return;
    XmlScratch& x = *scratch;
    switch (state) {
        case 41:  // MenuItem, DirectoryEntry
            if (code == BTXML_START) {
                x.itemIcon = 0xFF;
                // Item names keep their line feeds, so a telephone number can go under the name.
                keepLineFeeds = 1;
                x.itemFlags = 0;
                x.inMenuItem = 1;
                x.name[0] = '\0';
                x.url[0] = '\0';
            } else if (code == BTXML_END) {
                menuItemEnd();
            }
            return;
        case 37:  // SoftKeyItem
            if (code == BTXML_START) {
                x.objectFlags |= kInSoftkey;
                x.softkeyPosition = 0;
                x.url[0] = x.urlDown[0] = '\0';
                x.name[0] = '\0';
            } else if (code == BTXML_END) {
                softkeyEnd();
            }
            return;
        case 54:  // InputItem
            if (code == BTXML_START) {
                x.inputFlags[0] = x.defaultValue[0] = '\0';
                x.name[0] = x.queryParam[0] = '\0';
                x.objectFlags |= kInInputItem;
            } else if (code == BTXML_END) {
                inputItemEnd();
            }
            return;
        case 53:  // Text
            // The text keeps its blanks and its line feeds (which end lines).
            if (code == BTXML_START) keepSpaces = keepLineFeeds = 1;
            if (code == BTXML_END) keepSpaces = keepLineFeeds = 0;
            if (code == BTXML_TEXT) textObject(text(argument));
            return;
        default:
            break;
    }
    // The remaining states only take text.
    if (code != BTXML_TEXT) return;
    const char* t = text(argument);
    switch (state) {
        case 40: {  // Prompt
            if (utf8Text != 0) {
                DStrSet(&mainList.prompt, t);
            } else {
                // The prompt is cut to what fits in 256 bytes of UTF-8.
                char converted[257];
                toUtf8(t, converted, sizeof converted);
                DStrSet(&mainList.prompt, converted);
            }
            break;
        }
        case 52:
            // Titles and input labels keep 95 bytes when copied and 93 when converted; item names
            // keep 191 and 189.
            takeText(x.title, t, 95, 93);
            break;
        case 42:
            takeText(x.name, t, 191, 189);
            break;
        case 56:
            takeText(x.name, t, 95, 93);
            break;
        case 43: {  // URL
            // A URL is an image to fetch only in the file-based kinds, and only outside softkeys
            // and menu items. In an icon-file menu it starts an icon download.
            const bool image = (x.objectFlags & (kImageFile | kGraphicFileMenu | kIconFileMenu)) &&
                               !(x.objectFlags & kInSoftkey) && x.inMenuItem == 0;
            if (image) {
                imageUrl(t);
                break;
            }
            outsideTextInto(x.url, t, kUrlMax + 1);
            // Only the input object's own URL, outside its items and softkeys, becomes the form's
            // URL.
            if ((x.objectFlags & kInputObject) && !(x.objectFlags & (kInInputItem | kInSoftkey)))
                inputUrl = x.url;
            break;
        }
        case 44:
            outsideTextInto(x.urlDown, t, kUrlMax + 1);
            break;
        case 45:
            x.locationX = uint8_t(number(t));
            break;
        case 46:
            x.locationY = uint8_t(number(t));
            break;
        case 47:
            // "-1" marks the push-to-talk softkeys. number would read it as 0.
            x.softkeyPosition = std::strcmp(t, "-1") == 0 ? 0xFF : uint8_t(number(t));
            break;
        case 48:
            x.width = uint8_t(number(t));
            break;
        case 49:
            x.height = uint8_t(number(t));
            break;
        case 50:
            x.depth = uint8_t(number(t));
            break;
        case 51:
            // Data is decoded at once with the width, height and depth read so far, so those
            // elements must come before it.
            dataBitmap(t);
            break;
        case 57:
            copyCut(x.queryParam, t, sizeof x.queryParam);
            break;
        case 58:
            copyCut(x.inputFlags, t, sizeof x.inputFlags);
            break;
        case 59:
            // Text that is not UTF-8 is taken as it is, in the handset's code page.
            if (utf8Text == 0) {
                copyCut(x.defaultValue, t, sizeof x.defaultValue);
            } else {
                size_t used = 0;
                // Converts each UTF-8 character back to a code-page byte. For example, C3 A9 gives
                // ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9. A character with no byte
                // (toCodePage returns 0) ends the value there.
                for (const char* p = t; *p != '\0' && used < sizeof x.defaultValue - 1;) {
                    const size_t n = CharLength(p);
                    uint32_t u = static_cast<unsigned char>(*p);
                    if (n == 2) u = ((u & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F);
                    if (n == 3)
                        u = ((u & 0x0F) << 12) | ((static_cast<unsigned char>(p[1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(p[2]) & 0x3F);
                    const uint8_t byte = toCodePage(u);
                    if (byte == 0) break;
                    x.defaultValue[used++] = char(byte);
                    p += n;
                }
                x.defaultValue[used] = '\0';
            }
            break;
        case 60: {  // Telephone: shown under the name, dialled when picked
            // At most 32 bytes of the number are read. The name gets the digits on a line of its
            // own.
            const std::string digits = outsideText(std::string_view(t, strnlen(t, 32)));
            std::string name = x.name;
            name += '\n';
            name += digits;
            copyCut(x.name, name, sizeof x.name);
            // The item's URL becomes a dial request for the digits.
            copyCut(x.url, "null&href=sbxml&event=DO_DIAL&call=" + digits, kUrlMax + 1);
            break;
        }
        case 31:
            // Both are stored as the number plus one, so 0 means none. storeIconImage subtracts
            // the one again.
            x.itemIcon = uint8_t(number(t) + 1);
            break;
        case 32:
            x.iconSlot = uint8_t(number(t) + 1);
            break;
        default:
            break;
    }
}
