/*
 * The browser session pointer, left null since nothing here sets it.
 */
#include "browser/session.h"

AppSession* currentSession = nullptr;
