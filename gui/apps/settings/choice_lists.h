// The choice lists of the settings pages: constant item lists, their
// lookups, and the descriptor of each list the LISTSELECT card shows.
#pragma once

#include <cstdint>

namespace settings {

// {value, text}; a list ends with {0, nullptr}.  Texts are in the markup's
// phrase syntax ("__Open;"), translated when the request is parsed.
struct ListItem {
    int32_t value;
    const char* text;
};

// The row of value; else the row of the largest value below it; else row 0.
int listRow(const ListItem* items, int32_t value);
// The text of that row ("" for an empty list).
const char* listText(const ListItem* items, int32_t value);
int listLength(const ListItem* items);

// What the LISTSELECT card needs of a list besides the profile list.
enum class ListSave { usb, phone, wlan };
struct ChoiceList {
    int kind;         // ListKind
    const char* src;  // its name in requests
    int title;        // phrase id, or 0 for titleText
    int prompt;       // phrase id of the phone lists' prompt (0: none)
    const ListItem* items;
    int32_t (*current)();   // the value in the working copy
    void (*take)(int32_t);  // the picked value into the working copy
    ListSave save;
    const char* titleText;  // in the phrase syntax, when title is 0
};
// The lists of the pages (choice_lists.cpp), ended by a row of kind 0.
extern const ChoiceList choiceLists[];
// The lists of the pages, by kind or by src; null when none.
const ChoiceList* findChoiceList(int kind);
const ChoiceList* findChoiceList(const char* src);

// The lists' items and working-copy values, by page.
extern const ListItem usbDhcpItems[];
int32_t usbDhcpValue();
void takeUsbDhcp(int32_t value);

// The WLAN page's lists, on the WLAN edit copy (wlan_pages.cpp).
extern const ListItem wlanModeItems[];
extern const ListItem securityModeItems[];
extern const ListItem singleApItems[];
extern const ListItem powerSaveItems[];
extern const ListItem keyStyleItems[];
extern const ListItem wepKeyLengthItems[];
int32_t wlanModeValue();
void takeWlanMode(int32_t value);
int32_t securityModeValue();
void takeSecurityMode(int32_t value);
int32_t singleApValue();
void takeSingleAp(int32_t value);
int32_t powerSaveValue();
void takePowerSave(int32_t value);
// In PSK mode the pre-shared key's style, else the WEP keys': 1 ASCII.
int32_t keyStyleValue();
void takeKeyStyle(int32_t value);
// Of the key whose length list is open (wepKeyNumber).
int32_t wepKeyLengthValue();
void takeWepKeyLength(int32_t value);

// The phone lists, on cfgGlobalMode (phone_pages.cpp).
extern const ListItem timeoutItems[];
extern const ListItem ledItems[];
extern const ListItem anyKeyItems[];
extern const ListItem keyToneItems[];
extern const ListItem alertItems[];
extern const ListItem ringOutputItems[];
int32_t timeoutValue();
void takeTimeout(int32_t value);
int32_t ledValue();
void takeLed(int32_t value);
int32_t anyKeyValue();
void takeAnyKey(int32_t value);
int32_t keyToneValue();
void takeKeyTone(int32_t value);
// "Vibrate Only" and "Silent" stand for their flags.
int32_t alertValue();
void takeAlert(int32_t value);
int32_t ringOutputValue();
void takeRingOutput(int32_t value);
// The ring output's rows: the speaker alone with an Australian network
// locale.
const ListItem* ringOutputList();
// The rows a list offers now.
const ListItem* listItems(const ChoiceList& list);

// The item row highlighted on the open list (SETCURSEL).
extern int listSelection;

}  // namespace settings
