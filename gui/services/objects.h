// The XML object handlers: the handlers of the card grammar's states 26-60,
// which build the card model from the objects of an XML service, and the
// image downloads they start.  Main loop only, except xmlImageDone.
#pragma once

#include <cstdint>
#include <string>

struct HttpRequest;

inline constexpr int kXmlIcons = 10;

// The working record of the object being read (one at a time).
struct XmlScratch {
    char name[229];
    char url[320];
    char urlDown[320];
    char title[96];
    char queryParam[32];
    char inputFlags[4];
    char defaultValue[96];
    uint8_t locationX, locationY, width, height, depth;
    uint8_t iconImages[kXmlIcons];
    uint8_t iconSlot;
    uint8_t itemIcon;
    uint8_t objectFlags;
    uint8_t itemFlags;
    uint8_t nextKey;
    uint8_t softkeyPosition;
    uint8_t inMenuItem;
};

// The handler of one state (26-60) of the object grammar.
void XmlObjectHandler(int16_t code, void* argument, int state);
template <int State>
void XmlStateHandler(int16_t code, void* argument) {
    XmlObjectHandler(code, argument, State);
}

// What every object start does (prompt cleared, card reset, icons released).
void xmlBeginObject();
// Posts the default bindings card, or binds the hook keys when the object
// brought softkeys or push-to-talk requests of its own.
void xmlFinishBindings(const char* card);
// The main list's title: the title icon and a blank.
void xmlTitlePrefix();
// Image downloads: completion (receive thread) and saving (main loop).
void xmlImageDone(HttpRequest* request);
void xmlSaveImage(HttpRequest* request);
// "event=URL&amp;url=" and the text with each "&" written "&amp;".
std::string xmlUrlRequest(const char* text);
void xmlUrlRequestInto(std::string& out, const char* text);

// Value of a hexadecimal digit of bitmap data (its two 2-bit halves
// exchanged); 0 for other characters.
int xmlHexNibble(char c);
// Item flags of an input item's InputFlags letters.
uint32_t xmlInputFlags(const char* letters);
