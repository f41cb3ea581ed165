/*
 * Gives no device name: the text returned is empty.
 */
#include "stubs/stubs.h"

const char* getDeviceName() {
    return "";
}
