// pressKey lives apart from the other helpers: it posts through the shell's
// pipe, which only the program has.
#include "locale/text_helpers.h"
#include "ui/shell.h"

void pressKey(int key) {
    postToGui(kRecKeyDown, key);
    postToGui(kRecKeyUp, key);
}
