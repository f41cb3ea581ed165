/*
 * Reads and checks four-byte display codes and measures texts unit by unit. A unit is a code, a
 * UTF-8 character or the cut-short tail of a code. UnitLength sets how far a walk advances and
 * UnitWidth what each unit adds. A font code switches the driver's slot while it is measured, so
 * TextWidth and FitText restore the slot afterwards.
 */
#include "measure.h"

#include "font/btfntdrv.h"
#include "handset/phrases.h"
#include "widgets/widgets.h"

bool ReadDisplayCode(const char* p, DisplayCode* code) {
    // Testing p[1] to p[3] in order stops at the terminator, so no read passes the text's end.
    if (p[0] == '\0' || p[1] == '\0' || p[2] == '\0' || p[3] == '\0') return false;
    *code = DisplayCode{uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
    return true;
}

namespace {

// value + 128 operands naming a row of a table of `rows` rows.
bool row(uint8_t operand, int rows) {
    // e.g. with 24 call timers, 0x97 is row 23 and valid, 0x98 is not, and any operand below 0x80
    // fails.
    return operand >= 0x80 && operand - 0x80 < rows;
}

}  // namespace

bool DisplayCodeValid(const DisplayCode& c) {
    switch (c.op) {
        case DC_COLOUR:
            if (c.a == DC_RESTORE) return true;
            // Foreground and background colours take b from 1 to 19.
            return (c.a == DC_FORE || c.a == DC_BACK) && c.b >= 1 && c.b < 20;
        case DC_CALLTIMER:
            return row(c.a, DC_CALLTIMERS);
        case DC_ICON:
            if (c.b == DC_ICON_BLINK) return row(c.a, DC_BLINKTEXTS);
            if (c.b == DC_ICON_SPACER) return row(c.a, DC_SPACERS);
            return c.b >= DC_ICON_IMAGE && c.a != 0;
        case DC_ITEM_MENU:
        case DC_ITEM_INPUT:
        case DC_ITEM_HYPER:
            return row(c.a, DC_ITEMS) && c.b >= 0x80;
        case DC_IMAGE:
            return c.a != 0 && c.b >= 0x80;
        case DC_CLOCK:
            return row(c.a, DC_CLOCKS);
        case DC_FONT:
            return row(c.a, FONT_SLOTS);
        case DC_SLIDER:
        case DC_POSITION:
        case DC_RJ:
        case DC_WRJ:
            return true;
        default:
            return false;
    }
}

WidgetKey DisplayCodeKey(const DisplayCode& c) {
    // e.g. a clock code 0x88 with a = 0x85 gives type 8 and id 5.
    WidgetKey key{uint8_t(c.op - 0x80), c.a, c.b};
    // Image ids are used as they stand; blinking texts and spacers are rows.
    bool rawId = (c.op == DC_ICON && c.b >= DC_ICON_IMAGE) || c.op == DC_IMAGE;
    bool rawSub = c.op == DC_COLOUR || c.op == DC_ICON;
    if (!rawId) key.id &= 0x7F;
    if (!rawSub) key.sub &= 0x7F;
    return key;
}

size_t CharLength(const char* p) {
    auto lead = uint8_t(*p);
    // Bytes from 0xF0 up, and stray continuation bytes, count as one.
    size_t n = lead >= 0xC0 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : 1;
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '\0') return i;
    return n;
}

size_t UnitLength(const char* p) {
    if (*p == '\0') return 0;
    if (uint8_t(*p) != DC_START) return CharLength(p);
    DisplayCode code;
    if (ReadDisplayCode(p, &code)) return DC_LENGTH;
    // A code cut short swallows the rest of the text (at most three bytes), so a walk never stops
    // inside it.
    size_t n = 1;
    while (p[n] != '\0') ++n;
    return n;
}

int CharWidth(uint32_t character) {
    switch (character) {
        case 0x1F:
            character = '&';
            break;
        case 0x1E:
            character = '<';
            break;
        case 0x1D:
            character = '>';
            break;
        case '\t':
            character = ' ';
            break;
        default:
            if (character < 0x20) return 0;
    }
    return FontGlyphWidth(character);
}

int UnitWidth(const char* p) {
    if (uint8_t(*p) == DC_START) {
        DisplayCode code;
        if (!ReadDisplayCode(p, &code) || !DisplayCodeValid(code)) return 0;
        if (code.op == DC_FONT) {
            T2K_SelectFont(code.a - 0x80);
            return 0;
        }
        // Codes 0x81 to 0x88 are measured as widgets; colour, position and justification codes
        // take no width.
        if (code.op >= DC_CALLTIMER && code.op <= DC_CLOCK) {
            WidgetKey key = DisplayCodeKey(code);
            return WidgetWidth(key.type, key.id, key.sub);
        }
        return 0;
    }
    if (CharLength(p) == 1) return CharWidth(uint8_t(*p));
    uint16_t character = 0;
    GUI_decodeUTF8(&character, p);
    return CharWidth(character);
}

void UnitWidthMemo::follow() {
    struct Kept {
        unsigned changes = ~0u;
        int widths[FONT_SLOTS][0x60];
    };
    thread_local Kept k;
    const unsigned changes = FontWidthChanges();
    // A changed counter empties the 96 kept widths of every slot; 0 means not yet measured.
    if (k.changes != changes) {
        for (auto& slot : k.widths)
            for (int& w : slot) w = 0;
        k.changes = changes;
    }
    const int slot = FontCurrentSlot();
    // For a slot outside the table the memo stays off, and every unit is measured.
    kept_ = slot >= 0 && slot < FONT_SLOTS ? k.widths[slot] : nullptr;
}

int TextWidth(const char* text) {
    if (text == nullptr) return 0;
    FontSlotKeeper keeper;
    int width = 0;
    // UnitLength returns 0 only at the terminator, so the walk ends there.
    for (size_t n; (n = UnitLength(text)) != 0; text += n) width += UnitWidth(text);
    return width;
}

int FitText(char* text, int width) {
    if (text == nullptr) return 0;
    FontSlotKeeper keeper;
    int used = 0;
    for (size_t n; (n = UnitLength(text)) != 0; text += n) {
        int w = UnitWidth(text);
        // e.g. with width 10 and units of 4, 4 and 4, 8 pixels are kept and the text is cut at the
        // third unit; a zero-width code always fits.
        if (used + w > width) {
            *text = '\0';
            break;
        }
        used += w;
    }
    return used;
}
