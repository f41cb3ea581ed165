// Icons (blinking texts, blank spacers, image files), sliders, item lines and
// image slices; and drawing bitmaps of the image cache.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cards/cardmodel.h"
#include "images/images.h"
#include "locale/text_helpers.h"
#include "render/measure.h"
#include "render/tables.h"
#include "types.h"
#include "ui/shell.h"
#include "widgets.h"

namespace {

// Posted to postToGui by sliderDraw after each slider drawing.
constexpr int kRedrawRecord = 50;
constexpr int kTextRoom = 19;  // the item number's room before an item's text

// ---- blinking texts ----

struct BlinkText {
    uint32_t period;  // ticks of 100 ms
    // users counts the icons sharing the record, 0 for a free slot, held at 255 at most.
    uint8_t users;
    char text[43];
};
std::array<BlinkText, DC_BLINKTEXTS> blinkTexts{};

// Null for an id outside the table or a free record.
const BlinkText* blinkOf(int id) {
    return id >= 0 && id < DC_BLINKTEXTS && blinkTexts[id].users != 0 ? &blinkTexts[id] : nullptr;
}

// ---- blank spacers ----

struct Spacer {
    uint8_t frames, delay, width, height;
    uint32_t rows[9];  // one bit a pixel, the leftmost the highest; blank
};
// Widths 3 to 32 pixels at height 9; with every row zero, iconDraw's bit loop draws nothing, so
// these only take up space.
constexpr Spacer kSpacers[DC_SPACERS] = {
    {1, 0, 3, 9, {}},  {1, 0, 6, 9, {}},  {1, 0, 8, 9, {}},
    {1, 0, 16, 9, {}}, {1, 0, 32, 9, {}}, {1, 0, 20, 9, {}},
};

// The pixels under an animated icon, put back before each frame.
struct Animation {
    // counter counts tenth ticks since the last frame or blink step; frame is the frame shown.
    uint16_t frame, counter;
    bool shown;  // blinking texts: drawn in the foreground colour
    Rect area;
    // malloc'd RGB565 copy of area, freed by saveUnder on the next save and by IconRelease.
    uint16_t* saved;
};

Animation* animationOf(Widget* w) {
    // Allocated zeroed on first use; null only when allocation fails.
    if (w->typeData == nullptr) w->typeData = std::calloc(1, sizeof(Animation));
    return static_cast<Animation*>(w->typeData);
}

void saveUnder(Animation* a, int x, int y, int width, int height, struct View* view) {
    // The area is clipped to the plane, and max keeps each far edge from falling below the start,
    // so an area starting off the plane has size 0 and saves nothing.
    const int x1 = std::min(x + width, kPlaneWidth), y1 = std::min(y + height, kPlaneHeight);
    std::free(a->saved);
    a->saved = nullptr;
    a->area = Rect{uint8_t(x), uint8_t(y), uint8_t(std::max(x1, x)), uint8_t(std::max(y1, y))};
    const size_t n = size_t(a->area.x1 - a->area.x0) * size_t(a->area.y1 - a->area.y0);
    if (n == 0) return;
    // On allocation failure saved stays null and restoreUnder does nothing.
    a->saved = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
    if (a->saved != nullptr) SaveRect(a->area, view, a->saved);
}

void restoreUnder(const Animation* a, struct View* view) {
    if (a->saved == nullptr) return;
    const int width = a->area.x1 - a->area.x0;
    // Two bytes a pixel, so a row of the saved copy is width * 2 bytes.
    BlitRGB565(reinterpret_cast<const uint8_t*>(a->saved), width, a->area.y1 - a->area.y0,
               width * 2, a->area.x0, a->area.y0, view);
}

// sub / 8 frames, at least 1: sub 26 gives 3 frames, and iconTick steps them every 26 % 8 = 2
// tenth ticks.
int imageFrames(int sub) {
    return std::max(sub / 8, 1);
}

void drawFrame(Widget* w, const Bitmap* b, int frame) {
    // Frames lie side by side: a 90-pixel-wide bitmap with 3 frames has frame 2 at x 60, 30 wide.
    const int width = b->width / imageFrames(w->sub);
    DrawBitmapPart(b, frame * width, 0, width, b->height, w->x, w->y, WidgetView(w));
}

void drawBlink(Widget* w, const BlinkText* record, bool shown) {
    struct View* view = WidgetView(w);
    PenKeeper pen(view);
    FontSlotKeeper slot;
    // Hidden text is drawn in the background colour, covering the same cells as the shown text.
    const int colour = shown ? w->foreground : w->background;
    DrawTextAt(record->text, int(std::strlen(record->text)), w->x, w->y, colour, colour, view);
}

void iconCreate(Widget* w) {
    if (w->sub == DC_ICON_BLINK) animationOf(w)->shown = true;
}

void iconDraw(Widget* w) {
    struct View* view = WidgetView(w);
    if (w->sub == DC_ICON_BLINK) {
        const BlinkText* record = blinkOf(w->id);
        Animation* a = animationOf(w);
        if (record == nullptr || a == nullptr) return;
        FontSlotKeeper slot;
        // Saves the pixels under the text's box before drawing, so iconTick can restore them
        // before redrawing in the other colour.
        saveUnder(a, w->x, w->y, TextWidth(record->text), lineHeight, view);
        drawBlink(w, record, a->shown);
        return;
    }
    if (w->sub == DC_ICON_SPACER) {
        if (w->id >= DC_SPACERS) return;
        const Spacer& s = kSpacers[w->id];
        for (int row = 0; row < s.height; ++row)
            for (int col = 0; col < s.width; ++col)
                if (s.rows[row] >> (31 - col) & 1)
                    HLine(w->foreground, w->x + col, w->y + row, w->x + col, view);
        return;
    }
    if (w->sub < DC_ICON_IMAGE) return;
    const Bitmap* b = ImageBitmap(w->id);
    if (b == nullptr) return;
    const int frames = imageFrames(w->sub);
    // A single frame needs no animation record or saved pixels.
    if (frames == 1) {
        DrawBitmapPart(b, 0, 0, b->width, b->height, w->x, w->y, view);
        return;
    }
    Animation* a = animationOf(w);
    if (a == nullptr) return;
    // Every pane drawing draws the background afresh: take it from there.
    saveUnder(a, w->x, w->y, b->width / frames, b->height, view);
    drawFrame(w, b, a->frame % frames);
}

bool iconTick(Widget* w, int code) {
    if (code != kTenthTick || w->typeData == nullptr) return false;
    Animation* a = animationOf(w);
    struct View* view = WidgetView(w);
    if (w->sub == DC_ICON_BLINK) {
        const BlinkText* record = blinkOf(w->id);
        // period is at least 1: with period 5 the text toggles every fifth tenth tick, half a
        // second.
        if (record == nullptr || ++a->counter < std::max<uint32_t>(record->period, 1)) return false;
        a->counter = 0;
        a->shown = !a->shown;
        restoreUnder(a, view);
        drawBlink(w, record, a->shown);
        return true;
    }
    // Image subs below 16 have one frame and nothing to animate.
    if (w->sub < 16) return false;
    const Bitmap* b = ImageBitmap(w->id);
    if (b == nullptr || ++a->counter < std::max(w->sub % 8, 1)) return false;
    a->counter = 0;
    a->frame = uint16_t((a->frame + 1) % imageFrames(w->sub));
    restoreUnder(a, view);
    drawFrame(w, b, a->frame);
    return true;
}

void iconDestroy(Widget* w) {
    IconRelease(w);
    // The record is cleared when its last user goes, and only loses a user otherwise.
    if (w->sub == DC_ICON_BLINK && w->id < DC_BLINKTEXTS) {
        BlinkText& record = blinkTexts[w->id];
        if (record.users < 2)
            record = BlinkText{};
        else
            --record.users;
    }
}

// The widths match what iconDraw covers: a blink text's width, a spacer's listed width or one
// frame of an image.
int iconWidth(int id, int sub) {
    if (sub == DC_ICON_BLINK) {
        const BlinkText* record = blinkOf(id);
        return record != nullptr ? TextWidth(record->text) : 0;
    }
    if (sub == DC_ICON_SPACER) return id < DC_SPACERS ? kSpacers[id].width : 0;
    if (sub < DC_ICON_IMAGE) return 0;
    const Bitmap* b = ImageBitmap(id);
    return b != nullptr ? b->width / imageFrames(sub) : 0;
}

// ---- sliders ----

constexpr const char* kScale = "v_scale.png";
constexpr const char* kButton = "v_button.png";

void sliderDraw(Widget* w) {
    struct View* view = WidgetView(w);
    // sub is the scale's maximum and id the value, capped at 100; a value above the maximum is
    // drawn halfway.
    const int maximum = w->sub;
    int value = std::min<int>(w->id, 100);
    if (value > maximum) value = maximum / 2;
    const Bitmap* scale = DrawPicture(kScale, w->x, w->y + 10, view);
    const Bitmap* button = BMP_GetImageMapByURL(kButton);
    if (maximum != 0 && scale != nullptr && button != nullptr) {
        const int travel = scale->height - button->height;
        // The button rises with the value: scale 100 high, button 20 gives travel 80, and value 25
        // of 100 puts the top at y + 10 + 80 - 20 = y + 70.
        const int top = w->y + 10 + travel - travel * value / maximum;
        // The button hangs left of the scale by two thirds of the width difference: 30 against 12
        // gives x - 12.
        const int left = w->x - 2 * (button->width - scale->width) / 3;
        DrawBitmap(button, left, top, view);
    }
    // Compose again, whichever pane drew the slider.
    postToGui(kRedrawRecord, 0);
}

int sliderWidth(int, int) {
    const Bitmap* button = BMP_GetImageMapByURL(kButton);
    return button != nullptr ? button->width : 0;
}

// ---- item lines ----

const Item* itemOf(int id) {
    return id < mainList.count ? mainList.items[id] : nullptr;
}

int itemColour(int index) {
    const MainList& m = mainList;
    if (m.flags & LIST_NO_HIGHLIGHT) return colourText;
    // A highlight of 0 means none, so no index matches.
    const int highlighted = m.highlight != 0 ? m.highlightIndex : -1;
    if (!(m.flags & LIST_FRAME) && index == highlighted) return COLOUR_WHITE;
    // In line mode 2 the selection is the side panel's, counted from its first item.
    const int selected = m.lineMode == 2 ? m.firstLineItemIndex + m.sideSelection : highlighted;
    return index == selected ? COLOUR_WHITE : colourText;
}

int panelWidth() {
    // The side panel's width: 20 in line mode 1, 98 in mode 2, none otherwise.
    return mainList.lineMode == 1 ? 20 : mainList.lineMode == 2 ? 98 : 0;
}

void itemLineDraw(Widget* w) {
    const Item* item = itemOf(w->id);
    // A tall input's box replaces its line; the box shows the value alone.
    if (item == nullptr || (item->flags & ITEM_TALL)) return;
    struct View* view = WidgetView(w);
    PenKeeper pen(view);
    FontSlotKeeper slot;
    const int colour = itemColour(w->id);
    const std::string text = DStrText(&item->text);

    if (w->sub == 0 && !(item->flags & ITEM_NO_NUMBER)) {
        char number[8];
        std::snprintf(number, sizeof number, "%d", w->id + 1);
        DrawTextAt(number, int(std::strlen(number)), w->x + (kTextRoom - TextWidth(number)) / 2,
                   w->y, colour, colourItemNumber, view);
    }

    // Items from the side panel's first line on are drawn in the panel rather than line by line.
    if (mainList.firstLineItemLine != NO_LINE_ITEM &&
        item->firstLine >= mainList.firstLineItemLine) {
        // A side-panel item: the whole text, flush right in the panel.
        std::string whole = text;
        std::replace(whole.begin(), whole.end(), '\n', ' ');
        // Three extra zero bytes after the text; strlen below stops at the first zero, so they are
        // never drawn.
        whole.append(3, '\0');
        // Flush right, clear of the number and the panel's edge.
        const int room = panelWidth() - 2;
        const int left = item->flags & ITEM_NO_NUMBER ? w->x : w->x + kTextRoom;
        int width = TextWidth(whole.c_str());
        // With the widget at x 0 and panel 98, room is 96 and left 19, so the text has 77 pixels,
        // and text 50 wide is drawn from 46.
        if (width > room - left) width = ShortenLeft(whole.data(), room - left);
        DrawTextAt(whole.c_str(), int(std::strlen(whole.c_str())), std::max(room - width, left),
                   w->y, colour, w->background, view);
        return;
    }

    size_t start = 0;
    // Skips sub newlines: for "ab\ncd", sub 1 draws "cd" and sub 2 draws nothing.
    for (int line = 0; line < w->sub && start != std::string::npos; ++line) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return;
    const size_t end = std::min(text.find('\n', start), text.size());
    // Only unnumbered items outside a framed list in line mode 0 start at the widget's x.
    const bool flush = (item->flags & ITEM_NO_NUMBER) &&
                       !((mainList.flags & LIST_FRAME) && mainList.lineMode == 0);
    DrawTextAt(text.c_str() + start, int(end - start), w->x + (flush ? 0 : kTextRoom), w->y, colour,
               w->background, view);
}

int itemLineWidth(int id, int) {
    return itemOf(id) != nullptr ? windowWidth : 0;
}

// ---- image slices ----

void imageDraw(Widget* w) {
    const Bitmap* b = ImageBitmap(w->id);
    struct View* view = WidgetView(w);
    // sub picks the slice of lineHeight rows: with lineHeight 20, sub 2 draws rows 40 to 59, and
    // the last slice may be shorter.
    const int top = w->sub * lineHeight;
    if (b == nullptr || top >= b->height) return;
    // Above the last text line of the screen.
    if (w->y + lineHeight > view->bottom - view->top) return;
    int x = w->x;
    // align 1 centres the image on the plane, 2 sets it flush right; others keep the widget's x.
    if (b->align == 1) x = (kPlaneWidth - b->width) / 2;
    if (b->align == 2) x = kPlaneWidth - b->width;
    DrawBitmapPart(b, 0, top, b->width, std::min(lineHeight, b->height - top), x, w->y, view);
}

int imageWidth(int id, int) {
    const Bitmap* b = ImageBitmap(id);
    return b != nullptr ? b->width : 0;
}

}  // namespace

const WidgetOps kIconOps = {iconCreate, nullptr, iconDraw, iconTick, iconDestroy, iconWidth};
const WidgetOps kSliderOps = {nullptr, nullptr, sliderDraw, nullptr, nullptr, sliderWidth};
const WidgetOps kItemLineOps = {nullptr, nullptr, itemLineDraw, nullptr, nullptr, itemLineWidth};
const WidgetOps kImageOps = {nullptr, nullptr, imageDraw, nullptr, nullptr, imageWidth};

// Line draws of input items are the same as those of menu items.
void ItemLineDraw(Widget* w) {
    itemLineDraw(w);
}
int ItemLineWidth(int id, int sub) {
    return itemLineWidth(id, sub);
}

void IconRelease(Widget* w) {
    // Frees the saved pixels before the record that points to them.
    if (auto* a = static_cast<Animation*>(w->typeData)) std::free(a->saved);
    std::free(w->typeData);
    w->typeData = nullptr;
}

bool IconNeedsTick(const Widget* w) {
    // Blink icons with a live record and images of two or more frames (sub 16 up).
    return (w->sub == DC_ICON_BLINK && blinkOf(w->id) != nullptr) || w->sub >= 16;
}

// Clears blink and call-timer records; icons pointing at a cleared blink record draw nothing and
// stop blinking.
void WidgetRecordsReset() {
    blinkTexts = {};
    CallTimersReset();
}

// Identical period and text, cut to 42 characters, share one record; otherwise the first free slot
// is taken, and -1 means the table is full. Null text counts as empty.
int BlinkTextRecord(uint32_t period, const char* text) {
    char cut[sizeof BlinkText::text];
    copyBounded(cut, text != nullptr ? text : "", sizeof cut);
    for (int i = 0; i < DC_BLINKTEXTS; ++i) {
        BlinkText& r = blinkTexts[i];
        if (r.users != 0 && r.period == period && std::strcmp(r.text, cut) == 0) {
            if (r.users < 255) ++r.users;
            return i;
        }
    }
    for (int i = 0; i < DC_BLINKTEXTS; ++i)
        if (blinkTexts[i].users == 0) {
            blinkTexts[i].period = period;
            blinkTexts[i].users = 1;
            std::memcpy(blinkTexts[i].text, cut, sizeof cut);
            return i;
        }
    return -1;
}

void DrawBitmapPart(const Bitmap* b, int sx, int sy, int w, int h, int x, int y,
                    struct View* view) {
    if (b == nullptr || view == nullptr || sx < 0 || sy < 0) return;
    // The source rectangle is clipped to the bitmap; a negative source origin draws nothing.
    w = std::min(w, b->width - sx);
    h = std::min(h, b->height - sy);
    if (w <= 0 || h <= 0) return;
    // Alpha bitmaps take 3 bytes a pixel, others 2: sx 10 starts 30 or 20 bytes into the row.
    const int bytes = b->alpha ? 3 : 2;
    const uint8_t* at = BitmapPixels(b) + size_t(sy) * b->stride + size_t(sx) * bytes;
    if (b->alpha)
        BlitRGBA(at, w, h, b->stride, x, y, view);
    else
        BlitRGB565(at, w, h, b->stride, x, y, view);
}

void DrawBitmap(const Bitmap* b, int x, int y, struct View* view) {
    if (b != nullptr) DrawBitmapPart(b, 0, 0, b->width, b->height, x, y, view);
}

const Bitmap* DrawPicture(const char* name, int x, int y, struct View* view) {
    const Bitmap* b = BMP_GetImageMapByURL(name);
    DrawBitmap(b, x, y, view);
    // Returned so callers can use its size; null when the picture is not in the cache, and then
    // nothing is drawn.
    return b;
}
