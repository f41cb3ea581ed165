// Texts with display codes: glyphs from the pen, colour, font and position
// codes, right-justified tails, objects through the widget manager, and ".."
// where a text does not fit.
#include <algorithm>
#include <cstring>
#include <string>

#include "font/btfntdrv.h"
#include "libhandset.h"
#include "render.h"
#include "render/measure.h"
#include "render/tables.h"
#include "widgets/widgets.h"

namespace {

constexpr size_t kRightJustifyScan = 255;  // bytes searched for a right-justified tail
constexpr int kRjMargin = 1, kWideRjMargin = 13;

bool isRightJustify(uint8_t op) {
    return op == DC_RJ || op == DC_WRJ;
}

// The character at p (not a display code): its code point and byte count.
uint32_t characterAt(const char* p, size_t* length) {
    const auto byte = uint8_t(*p);
    *length = 1;
    switch (byte) {
        case 0x1F:
            return '&';
        case 0x1E:
            return '<';
        case 0x1D:
            return '>';
        case '\t':
            return ' ';
        default:
            break;
    }
    if (byte < 0x80) return byte;
    *length = CharLength(p);
    uint16_t ch = 0;
    GUI_decodeUTF8(&ch, p);
    return ch;
}

// The width of the text from `from` up to `to` (or its end), codes included.
int widthBetween(const char* from, const char* to) {
    std::string part(from, size_t(to - from));
    return TextWidth(part.c_str());
}

// Where a text's unit-by-unit walk ends: the length, the text's end or a
// line feed.
const char* drawableEnd(const char* text, int length) {
    const char* end = text;
    const char* limit = length < 0 ? nullptr : text + length;
    while ((limit == nullptr || end < limit) && *end != '\0' && *end != '\n') ++end;
    return end;
}

void drawCharacter(uint32_t ch, uint16_t colour, struct View* view) {
    FontGlyph glyph{};
    if (FontRenderGlyph(ch, &glyph) != 0) return;
    // The prompt line sets its glyphs two pixels higher.
    const int lift = view->penY == 203 - lineHeight ? 6 : 4;
    DrawGlyph(glyph, view->penX + glyph.left, view->penY + lineHeight - glyph.top - lift, colour,
              view);
    view->penX += glyph.advance;
}

}  // namespace

int DrawText(const char* text, int length, int foreground, int background, struct View* view) {
    if (text == nullptr || view == nullptr) return 0;
    const char* const end = drawableEnd(text, length);
    int fore = foreground, back = background;

    // A right-justify code directly followed by another code marks a tail
    // that is drawn flush right: only what comes before it may be cut, and it
    // must leave the tail its room.
    const char* tail = nullptr;
    int limit = view->rightEdge;
    const char* scanEnd = std::min(end, text + kRightJustifyScan);
    for (const char* p = text; p < scanEnd;) {
        DisplayCode code{}, next{};
        if (uint8_t(*p) == DC_START && ReadDisplayCode(p, &code) && isRightJustify(code.op) &&
            uint8_t(p[DC_LENGTH]) == DC_START && ReadDisplayCode(p + DC_LENGTH, &next)) {
            tail = p;
            limit = view->rightEdge - widthBetween(p + DC_LENGTH, end);
            break;
        }
        size_t n = UnitLength(p);
        if (n == 0) break;
        p += n;
    }

    const int dotsWidth = TextWidth("..");
    bool restFits = false;  // once the rest fits, it keeps fitting
    const char* p = text;
    while (p < end && view->penX < view->rightEdge) {
        if (uint8_t(*p) == DC_START) {
            DisplayCode code{};
            if (!ReadDisplayCode(p, &code)) break;  // a code cut short by the end
            const char* after = p + DC_LENGTH;
            if (!DisplayCodeValid(code)) {
                p = after;
                continue;
            }
            switch (code.op) {
                case DC_COLOUR:
                    if (code.a == DC_FORE)
                        fore = code.b;
                    else if (code.a == DC_BACK)
                        back = code.b;
                    else
                        fore = foreground, back = background;
                    break;
                case DC_FONT:
                    T2K_SelectFont(code.a - 128);
                    break;
                case DC_RJ:
                case DC_WRJ: {
                    if (p == tail) limit = view->rightEdge;
                    const int x = view->rightEdge - widthBetween(after, end) -
                                  (code.op == DC_RJ ? kRjMargin : kWideRjMargin);
                    view->penX = std::max(view->penX, x);
                    break;
                }
                case DC_POSITION:
                    view->penX = code.a;
                    break;
                default: {
                    const WidgetKey key = DisplayCodeKey(code);
                    WidgetDraw(view, fore, back, view->penX, view->penY, key.type, key.id, key.sub);
                    view->penX += WidgetWidth(key.type, key.id, key.sub);
                    break;
                }
            }
            p = after;
            continue;
        }

        size_t n = 1;
        const uint32_t ch = characterAt(p, &n);
        const bool cuttable = tail == nullptr || p < tail;
        if (cuttable && !restFits && view->penX + CharWidth(ch) + dotsWidth > limit) {
            restFits = view->penX + widthBetween(p, tail != nullptr ? tail : end) <= limit;
            if (!restFits) {
                drawCharacter('.', Colour565(fore), view);
                drawCharacter('.', Colour565(fore), view);
                if (tail == nullptr) {
                    p = end;
                    break;
                }
                p = tail;
                continue;
            }
        }
        drawCharacter(ch, Colour565(fore), view);
        p += n;
    }
    view->rightEdge = ViewWidth(view);
    return int(p - text);
}

int DrawTextAt(const char* text, int length, int x, int y, int foreground, int background,
               struct View* view) {
    if (view == nullptr) return 0;
    view->penX = x;
    view->penY = y;
    return DrawText(text, length, foreground, background, view);
}

int ShortenLeft(char* text, int width) {
    const int room = width - TextWidth(" ..");
    char* rest = text;
    while (*rest != '\0' && TextWidth(rest) > room) {
        size_t n = UnitLength(rest);
        if (n == 0) break;
        rest += n;
    }
    std::memmove(text + 3, rest, std::strlen(rest) + 1);
    std::memcpy(text, " ..", 3);
    return TextWidth(text);
}

int LineTop(int y, const struct View* view) {
    const int base = view == View(VIEW_MENU) ? 3 : titleHeight;
    if (y < base) return 0;
    return base + (y - base) / lineHeight * lineHeight;
}
