/* A program that check-abi must refuse: it defines one of the library's
 * functions itself, under the library's own version (as a program linked with
 * the library's version script would), and reads one of the library's objects
 * through a copy relocation, which is no shadow. */
#include "libhandset.h"

int AUD_KeyPadTone_Start(int key, int duration) { return key + duration; }

int main(void) { return audEventTable[0].name == 0; }
