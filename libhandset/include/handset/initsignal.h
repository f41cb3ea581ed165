/* The one way the handset's programs signal process 1 (init). */
#ifndef HANDSET_INITSIGNAL_H
#define HANDSET_INITSIGNAL_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* Sends signal signo to process 1.  On a host build it sends only when
 * process 1 is the init stand-in ("siminit"); otherwise it logs and returns
 * -1 without sending, because there process 1 is the machine's own
 * supervisor.  Result: the result of kill(), or -1. */
HANDSET_API int signalInitProcess(int signo);

HANDSET_END_DECLS

#endif /* HANDSET_INITSIGNAL_H */
