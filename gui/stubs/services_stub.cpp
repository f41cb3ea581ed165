// Until the XML object handlers and the Execute objects land: the object
// card state has nothing to reset, no Execute object runs (none navigates),
// none is deferrable, and no URI is an internal one, so sbxmlNavigate logs
// it as one it cannot handle.
#include "services/sbxml.h"

int sbxmlExecute(const char*, HttpRequest*, int) {
    return 1;
}

bool sbxmlHasDeferrable(const char*) {
    return false;
}

int sbxmlInternalUri(const char*, int) {
    return 0;
}

void xmlResetCard() {}

void xmlForgetImageFile() {}
