/* WLAN statistics area and client: processes ask linkmgr for the adapter's
 * statistics through the event hub and copy them out of a shared-memory area
 * that linkmgr fills, under four System V semaphores. */
#ifndef HANDSET_WLANSTATS_H
#define HANDSET_WLANSTATS_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* Keys: ftok(WLAN_STATS_KEY_PATH, 1) for the area, 2 for the semaphores. */
#define WLAN_STATS_KEY_PATH "/voice/linkmgr"
#define WLAN_STATS_AREA_SIZE 760
#define WLAN_STATS_SIZE 296 /* at 0: the adapter's statistics record */
#define WLAN_TX_STATS_OFFSET 296
#define WLAN_TX_STATS_SIZE 464 /* at 296: the adapter's transmit statistics record */

/* Semaphores of the set. */
#define WLAN_SEM_STATS 0          /* guards the statistics record (undo on exit) */
#define WLAN_SEM_STATS_READY 1    /* posted by linkmgr: statistics ready */
#define WLAN_SEM_TX_STATS 2       /* guards the transmit record (undo on exit) */
#define WLAN_SEM_TX_STATS_READY 3 /* posted by linkmgr: transmit statistics ready */
#define WLAN_NUM_SEMS 4

/* The area's id and attached address, the semaphore set's id; -1 until set. */
extern HANDSET_API int linkmgr_shmid;
extern HANDSET_API void* linkmgr_stats;
extern HANDSET_API int linkmgr_semid;

/* Gets or creates the area (attached once) and the semaphore set.
 * 0, or the system error number. */
HANDSET_API int init_wlan_lib(void);
/* Take / give semaphore n.  0, or 1 on failure. */
HANDSET_API int wlan_get_semaphore(int n);
HANDSET_API int wlan_release_semaphore(int n);

/* Ask linkmgr and copy the record (296 / 464 bytes) into destination.
 * 0, the post's error, EINVAL for a null destination, init_wlan_lib's
 * error, or 1 when a semaphore operation failed. */
HANDSET_API int WLAN_GetStatistics(void* destination);
HANDSET_API int WLAN_GetTxStatistics(void* destination);
/* Result of the post (0, -1, -2). */
HANDSET_API int WLAN_SetPowerMode(int client, int mode);
HANDSET_API int WLAN_SetRxMulticastAddress(const uint8_t address[6]);

HANDSET_END_DECLS

#endif /* HANDSET_WLANSTATS_H */
