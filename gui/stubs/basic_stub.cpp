/*
 * Audio path hooks and ring-list loading that do nothing, with plain globals.
 */
#include "stubs/stubs.h"

int rememberedPath;

void headsetPathOn() {}
void headsetPathOff() {}
void dockPathOn() {}
void dockPathOff() {}
void loadRingLists() {}
int streamFlags = 0;
