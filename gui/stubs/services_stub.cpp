// Until the Execute objects land: no Execute object runs (none navigates),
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
