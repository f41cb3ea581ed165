// The operations of the five screen panes (idle window, softkeys, tags, main
// list, prompt line): reset when a card takes the pane over, done after the
// card, draw, and key (a key, tick or message code; non-zero: consumed).
#pragma once

#include <atomic>

struct List;
struct Pane;

void IdlePaneReset(Pane* pane);
void IdlePaneDone(Pane* pane);
void IdlePaneDraw(Pane* pane);
int IdlePaneKey(Pane* pane, int code, int released);

void SoftkeyPaneReset(Pane* pane);
void SoftkeyPaneDone(Pane* pane);
void SoftkeyPaneDraw(Pane* pane);
int SoftkeyPaneKey(Pane* pane, int code, int released);
// The softkey pane's centre picture, drawn over the main list after it.
void SoftkeyCentreDraw();
// The centre picture's file for the menu, list and panel state.
const char* SoftkeyCentrePicture();
// The deleting requests of text input, which repeat while their softkey is
// held.
bool IsEditRequest(const char* request);
// Copies the softkey list aside (items copied) and puts a copy back,
// redrawing the pane.
void SoftkeysSave();
void SoftkeysRestore();

void TagPaneReset(Pane* pane);
void TagPaneDone(Pane* pane);
void TagPaneDraw(Pane* pane);
int TagPaneKey(Pane* pane, int code, int released);

void MainListPaneReset(Pane* pane);
void MainListPaneDone(Pane* pane);
void MainListPaneDraw(Pane* pane);
int MainListPaneKey(Pane* pane, int code, int released);
// True while digit selection waits for a second digit: its countdown runs on
// the 100-ms tick, which must stay requested meanwhile.
bool MainListDigitPending();

void PromptPaneReset(Pane* pane);
void PromptPaneDone(Pane* pane);
void PromptPaneDraw(Pane* pane);
int PromptPaneKey(Pane* pane, int code, int released);

// The main list's handling of key-event requests ("KEY_DOWN", "KEY_ACCEPT",
// "MENU_POS_n", digits ...): a request handler of the browser, registered
// after the applications.  Non-zero: consumed.
int MainListEvent(List* request);

// Set while the request being posted comes from a picked list item; the
// browser then adds every standing parameter, escaped, to a "URL" request.
extern bool listItemRequest;

// True while the idle window flashes a navigation key's picture (keys then
// go nowhere); the keypad thread asks (idleFlashActive).
extern std::atomic<bool> idleFlashing;
