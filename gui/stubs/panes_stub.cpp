// Until the softkey pane lands: its reset empties the softkeys; nothing is
// drawn (no centre picture either) and no key is consumed.
#include "cards/cardmodel.h"
#include "panes/panes.h"

void SoftkeyPaneReset(Pane*) {
    SoftkeysClear();
}
void SoftkeyPaneDone(Pane*) {}
void SoftkeyPaneDraw(Pane*) {}
int SoftkeyPaneKey(Pane*, int, int) {
    return 0;
}
void SoftkeyCentreDraw() {}
