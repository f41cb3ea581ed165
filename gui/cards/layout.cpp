// Line layout.  A display line holds at most DISPLAY_LINE - 1 bytes; a
// display code or UTF-8 sequence is never split between lines.
#include "layout.h"

#include <cstring>
#include <string>

#include "cardmodel.h"
#include "font/btfntdrv.h"
#include "render/measure.h"

namespace {

// The longest a display line may be, not counting its terminating zero; LayoutAppend and
// LayoutItem keep each line's strlen within it.
constexpr size_t kLineMax = DISPLAY_LINE - 1;
// The same limit for the pending buffer; PendingCode and PendingText both check against it.
constexpr size_t kPendingMax = CARD_SCRATCH - 1;

// Only the first byte is tested; how many bytes the code spans comes from UnitLength.
bool isCode(const char* p) {
    return uint8_t(*p) == DC_START;
}

// Letters, digits and bytes of 0x80 and above keep a word together.
bool wordByte(char c) {
    auto u = uint8_t(c);
    // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z', and no other byte lands in that range, so '@' or
    // '[' still ends a word.
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// Where the text after the last word boundary of s begins (0: none).
size_t afterLastBoundary(const char* s, size_t from = 0) {
    size_t after = 0;
    // Only one-byte units can be boundaries, so a display code or UTF-8 sequence is never split;
    // boundaries before from are ignored. For "ab cd" the result is 3, and a boundary at index 0
    // gives 1, so 0 can only mean none.
    for (size_t i = from, n; (n = UnitLength(s + i)) != 0; i += n)
        if (n == 1 && !wordByte(s[i])) after = i + 1;
    return after;
}

char* currentLine(CardBuild* b) {
    return b->lines[b->currentLine];
}

// Writes the start byte, op and two operands after the line's current end and re-terminates it;
// callers check for room beforehand.
void putCode(char* line, uint8_t op, uint8_t a, uint8_t operand2) {
    size_t n = std::strlen(line);
    line[n] = char(DC_START);
    line[n + 1] = char(op);
    line[n + 2] = char(a);
    line[n + 3] = char(operand2);
    line[n + 4] = '\0';
}

// An empty text counts as blank; a colour code counts as blank, but any other code, or one
// ReadDisplayCode cannot read, does not.
bool onlyBlank(const char* text) {
    for (size_t n; (n = UnitLength(text)) != 0; text += n) {
        if (isCode(text)) {
            DisplayCode code;
            if (!ReadDisplayCode(text, &code) || code.op != DC_COLOUR) return false;
        } else if (*text != ' ' && *text != '\t' && *text != '\n') {
            return false;
        }
    }
    return true;
}

// Line mode 0: breaks one text line of an item at word boundaries, a line
// feed and two spaces before the word that does not fit.
std::string breakLine(const std::string& line, int avail) {
    std::string out;
    std::string rest = line;
    size_t indent = 0;  // the two spaces a continuation line begins with
    for (;;) {
        int used = 0;
        size_t overflow = std::string::npos;
        for (size_t i = 0, n; (n = UnitLength(rest.c_str() + i)) != 0; i += n) {
            int w = UnitWidth(rest.c_str() + i);
            // Codes never overflow, and the unit at the indent is always taken even when too wide,
            // so each pass uses up at least one unit and the loop ends.
            if (!isCode(rest.c_str() + i) && used + w > avail && i > indent) {
                overflow = i;
                break;
            }
            used += w;
        }
        if (overflow == std::string::npos) return out + rest;
        // With every unit 6 wide and avail 40, "abc defgh" overflows at i=6 ('f'); the last
        // boundary in "abc de" gives cut 4, so "abc \n" is emitted and "  defgh" is broken next.
        size_t cut = afterLastBoundary(rest.substr(0, overflow).c_str(), indent);
        // No boundary after the indent: the word itself is cut at the overflowing unit.
        if (cut <= indent) cut = overflow;
        out += rest.substr(0, cut) + "\n";
        // Boundaries inside the two added spaces are skipped because the next scan starts at
        // indent 2.
        rest = "  " + rest.substr(cut);
        indent = 2;
    }
}

// Line mode 1: cuts a text line that does not fit, ".." in place of the
// rest, unless a right-justify mark follows the cut.
std::string cutLine(const std::string& line, int avail) {
    if (TextWidth(line.c_str()) <= avail) return line;
    int dots = TextWidth("..");
    int used = 0;
    size_t cut = line.size();
    for (size_t i = 0, n; (n = UnitLength(line.c_str() + i)) != 0; i += n) {
        int w = UnitWidth(line.c_str() + i);
        // The cut falls on the first unit after which less than the width of ".." would remain, so
        // the kept text plus ".." fits in avail.
        if (avail - (used + w) < dots) {
            cut = i;
            break;
        }
        used += w;
    }
    // A right-justify code at or after the cut keeps the whole line uncut.
    for (size_t i = cut, n; (n = UnitLength(line.c_str() + i)) != 0; i += n) {
        DisplayCode code;
        if (isCode(line.c_str() + i) && ReadDisplayCode(line.c_str() + i, &code) &&
            code.op == DC_RJ)
            return line;
    }
    return line.substr(0, cut) + "..";
}

}  // namespace

void PendingCode(CardBuild* b, uint8_t op, uint8_t a, uint8_t operand2) {
    size_t used = std::strlen(b->pending);
    if (a == 0 || operand2 == 0 || used + DC_LENGTH > kPendingMax) return;
    putCode(b->pending, op, a, operand2);
}

void PendingText(CardBuild* b, const char* text, size_t limit) {
    size_t used = std::strlen(b->pending);
    size_t add = std::strlen(text);
    // The total must stay below limit but may reach kPendingMax; the memcpy carries the
    // terminating zero too.
    if (used + add < limit && used + add <= kPendingMax)
        std::memcpy(b->pending + used, text, add + 1);
}

void LayoutNewLine(CardBuild* b) {
    if (b->currentLine + 1 < b->capacity) {
        ++b->currentLine;
        return;
    }
    // Assigning capacity - 1 also brings back an index that was already past the end.
    b->currentLine = b->capacity - 1;
    currentLine(b)[0] = '\0';
}

void LayoutAppend(CardBuild* b, const char* text, bool wrap) {
    if (b->lines == nullptr || text[0] == '\0') return;
    // Lines are measured against one unit less than the window width.
    const int full = windowWidth - 1;
    char* line = currentLine(b);
    size_t length = std::strlen(line);
    int avail = full - TextWidth(line);
    // With wrap and 3 or fewer units of width left, appending starts on a fresh line.
    if (wrap && avail <= 3) {
        LayoutNewLine(b);
        line = currentLine(b);
        length = std::strlen(line);
        avail = full - TextWidth(line);
    }
    for (const char* p = text; *p != '\0';) {
        // A line feed starts a new line whether or not wrap is set, and is not copied into the
        // line.
        if (*p == '\n') {
            LayoutNewLine(b);
            line = currentLine(b);
            length = std::strlen(line);
            avail = full - TextWidth(line);
            ++p;
            continue;
        }
        size_t n = UnitLength(p);
        int w = UnitWidth(p);
        // The byte limit applies even without wrap; length > 0 means a unit on an empty line is
        // always placed, however wide.
        bool tooWide = wrap && !isCode(p) && w > avail;
        if ((tooWide || length + n > kLineMax) && length > 0) {
            // The word being written moves to a new line with this unit.
            char tail[DISPLAY_LINE] = "";
            // Without wrap, or with no boundary on the line, the tail stays empty and the unit
            // alone begins the new line.
            size_t after = wrap ? afterLastBoundary(line) : 0;
            if (after > 0) {
                std::strcpy(tail, line + after);
                line[after] = '\0';
            }
            LayoutNewLine(b);
            line = currentLine(b);
            // The new line's former contents are overwritten by the moved word.
            std::strcpy(line, tail);
            length = std::strlen(line);
            avail = full - TextWidth(line);
            // At most one retry: the moved tail holds no boundary, so if the unit still does not
            // fit, after is 0 the second time.
            if (tail[0] != '\0') continue;  // the unit is measured against the word again
        }
        std::memcpy(line + length, p, n);
        length += n;
        line[length] = '\0';
        avail -= w;
        p += n;
    }
}

bool LayoutItem(CardBuild* b, Item* item, uint8_t type) {
    // On any refusal the item is put on no line and not listed.
    if (mainList.count >= MAINLIST_ITEMS) return false;
    if (type != ITEM_INPUT && onlyBlank(DStrText(&item->text))) return false;
    if (b->lines == nullptr) return false;
    // A menu item starts a line of its own unless the current line is still empty.
    if (type == ITEM_MENU && currentLine(b)[0] != '\0') LayoutNewLine(b);
    item->firstLine = b->currentLine;
    FontSlotKeeper slot(0);
    int avail = windowWidth - 2;
    // Items without a number get 19 more units of width; in line mode 1 a further 20 is taken
    // while no line item has been placed.
    if (!(item->flags & ITEM_NO_NUMBER)) avail -= 19;
    if (b->firstLineItemLine == NO_LINE_ITEM && b->lineMode == 1) avail -= 20;

    std::string text = DStrText(&item->text), edited;
    // Using <= makes a trailing line feed yield an empty last piece: "a\n" splits into "a" and "",
    // and edited becomes "a\n" again.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Any other line mode leaves each text line as it stands.
        if (b->lineMode == 0) line = breakLine(line, avail);
        if (b->lineMode == 1) line = cutLine(line, avail);
        edited += line;
        if (end < text.size()) edited += '\n';
        start = end + 1;
    }

    const uint8_t op = type == ITEM_INPUT   ? DC_ITEM_INPUT
                       : type == ITEM_HYPER ? DC_ITEM_HYPER
                                            : DC_ITEM_MENU;
    // Both the item index and the sub-line byte are offset by 0x80.
    const auto index = uint8_t(0x80 + mainList.count);
    int lineNumber = 0;
    // Walks the edited text, including line feeds breakLine added, putting one item code per text
    // line on the display lines; the text itself goes back into the item.
    for (size_t start = 0; start <= edited.size(); ++lineNumber) {
        size_t end = edited.find('\n', start);
        if (end == std::string::npos) end = edited.size();
        // Moves on when the code would push the line past kLineMax.
        if (std::strlen(currentLine(b)) + DC_LENGTH > kLineMax) LayoutNewLine(b);
        auto sub = uint8_t(0x80 + lineNumber);
        // At lineNumber 128 the byte wraps to zero and no code is written for that line.
        if (sub != 0) putCode(currentLine(b), op, index, sub);
        item->lastLine = b->currentLine;
        // A hyper item leaves the current line open so following text continues after it; other
        // items end their line.
        if (type != ITEM_HYPER) LayoutNewLine(b);
        start = end + 1;
    }
    DStrSet(&item->text, edited.c_str());
    mainList.items[mainList.count++] = item;
    return true;
}

void LayoutImage(CardBuild* b, uint8_t imageId, int lines) {
    if (b->lines == nullptr || imageId == 0) return;
    // A fresh line after the furthest line written so far.
    int furthest = b->currentLine > b->secondLine ? b->currentLine : b->secondLine;
    b->currentLine = uint16_t(furthest < b->capacity ? furthest : b->capacity - 1);
    if (currentLine(b)[0] != '\0') LayoutNewLine(b);
    // Capping at 0x80 slices keeps the slice byte in 0x80..0xFF, never zero.
    for (int slice = 0; slice < lines && slice < 0x80; ++slice) {
        currentLine(b)[0] = '\0';
        putCode(currentLine(b), DC_IMAGE, imageId, uint8_t(0x80 + slice));
        LayoutNewLine(b);
    }
    // Records the line after the last slice as the furthest line written.
    b->secondLine = uint8_t(b->currentLine);
}
