/*
 * libhandset: the client side of the handset's inter-process channels and the
 * helpers every handset program shares.  A C99 header: programs outside this
 * tree (the web server, the configuration and audio servers) link the library.
 */
#ifndef LIBHANDSET_H
#define LIBHANDSET_H

#include "handset/api.h"
#include "handset/audio.h"
#include "handset/cfgstore.h"
#include "handset/device.h"
#include "handset/evhub.h"
#include "handset/fifo.h"
#include "handset/guimsg.h"
#include "handset/initclient.h"
#include "handset/initsignal.h"
#include "handset/netutil.h"
#include "handset/oshelpers.h"
#include "handset/phrases.h"
#include "handset/settings.h"
#include "handset/shmarea.h"
#include "handset/signalling.h"
#include "handset/status.h"
#include "handset/sysinfo.h"
#include "handset/timers.h"
#include "handset/wlanstats.h"

#endif /* LIBHANDSET_H */
