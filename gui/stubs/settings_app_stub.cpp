/*
 * Reports the call log as never suspended.
 */
#include "stubs/stubs.h"

bool callLogSuspended() {
    return false;
}
