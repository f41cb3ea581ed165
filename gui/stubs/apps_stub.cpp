// Until the Execute objects land: nothing is queued until the phone is idle.
#include "ui/modules.h"

void runQueuedExecute() {}
