// Until the screen panes land: resets empty what the card filled and mark the
// pane changed; nothing is drawn and no key is consumed.
#include "cards/cardmodel.h"
#include "panes/panes.h"

void IdlePaneReset(Pane* pane) {
    pane->changed = 1;
}
void IdlePaneDone(Pane* pane) {
    pane->changed = 0;
}
void IdlePaneDraw(Pane*) {}
int IdlePaneKey(Pane*, int, int) {
    return 0;
}

void SoftkeyPaneReset(Pane*) {
    SoftkeysClear();
}
void SoftkeyPaneDone(Pane*) {}
void SoftkeyPaneDraw(Pane*) {}
int SoftkeyPaneKey(Pane*, int, int) {
    return 0;
}

void TagPaneReset(Pane*) {}
void TagPaneDone(Pane*) {}
void TagPaneDraw(Pane*) {}
int TagPaneKey(Pane*, int, int) {
    return 0;
}

void MainListPaneReset(Pane* pane) {
    MainListClear();
    pane->changed = 1;
}
void MainListPaneDone(Pane* pane) {
    pane->changed = 0;
}
void MainListPaneDraw(Pane*) {}
int MainListPaneKey(Pane*, int, int) {
    return 0;
}

void PromptPaneReset(Pane*) {}
void PromptPaneDone(Pane*) {}
void PromptPaneDraw(Pane*) {}
int PromptPaneKey(Pane*, int, int) {
    return 0;
}

int MainListEvent(List*) {
    return 0;
}
bool listItemRequest = false;
