/* Timers.  TM_: application timers inside one process, kept on a
 * delta-sorted list and driven by the process's interval timer (SIGALRM).
 * KTM_: timers kept by the DSP driver "/dev/misc/dsp", whose expiries come
 * back to a high-priority thread that calls the registered callbacks. */
#ifndef HANDSET_TIMERS_H
#define HANDSET_TIMERS_H

#include <pthread.h>
#include <semaphore.h>

#include "handset/api.h"
#include "handset/oshelpers.h"

HANDSET_BEGIN_DECLS

/* Results. */
#define TM_INVALID_TIMER (-26)
#define TM_INVALID_FUNCTION (-7)
#define TM_INVALID_ENABLE (-5)
#define TM_INVALID_TIME (-52)
#define TM_NOT_DISABLED (-35)

#define TM_TIMER_VALID 0xDEADBEEFu
#define TM_NAME_LEN 8 /* 7 characters and a zero */

/* A node of a circular doubly linked list. */
typedef struct CSC_Node {
    struct CSC_Node* previous;
    struct CSC_Node* next;
} CSC_Node;

struct TM_TCB;

/* A timer's node on the running list. */
typedef struct TM_Active_Node {
    CSC_Node links;
    uint32_t remaining; /* ms after the node before it */
    struct TM_TCB* tcb;
} TM_Active_Node;

typedef void (*TM_Expiration_Routine)(int32_t id);

/* Timer control block, owned by the caller; one per timer. */
typedef struct TM_TCB {
    CSC_Node created; /* on the list of created timers */
    uint32_t valid;   /* TM_TIMER_VALID while the timer exists, else 0 */
    char name[TM_NAME_LEN];
    TM_Expiration_Routine routine;
    int32_t id; /* the routine's argument */
    int32_t enabled;
    uint32_t expirations;
    uint32_t initialTime;    /* ms */
    uint32_t rescheduleTime; /* ms; 0 = runs once */
    TM_Active_Node active;
} TM_TCB;

/* Process-wide state.  The created list and count are guarded by
 * TM_Created_List_Protect_Mut; the running list, its marks, gTMInterval and
 * gTMTimeVal by TM_Process_Protect_Mut. */
HANDSET_API extern CSC_Node* TM_Created_Timers_List;
HANDSET_API extern uint32_t TM_Total_Timers;
HANDSET_API extern pthread_mutex_t TM_Created_List_Protect_Mut;
HANDSET_API extern CSC_Node* TM_Active_Timers_List;
HANDSET_API extern uint32_t TM_Timer_Start;
HANDSET_API extern int32_t TM_Active_List_Busy;
HANDSET_API extern pthread_mutex_t TM_Process_Protect_Mut;
HANDSET_API extern uint32_t gTMInterval;   /* armed interval in ms, 0 = none */
HANDSET_API extern KvelTime gTMTimeVal;    /* system clock at arming */
HANDSET_API extern sem_t msq_count;        /* wakes the arming thread */
HANDSET_API extern pthread_t tm_thread_id; /* the arming thread */

/* Empties both lists, starts the arming thread and the thread that takes
 * SIGALRM, and blocks SIGALRM in the calling thread: call it before starting
 * other threads, so that they inherit the block.  Result 0, or -1 when a
 * thread cannot start. */
HANDSET_API int TM_Initialize(void);
HANDSET_API int TM_Create_Timer(TM_TCB* timer, const char* name, TM_Expiration_Routine routine,
                                int32_t id, uint32_t initialMs, uint32_t rescheduleMs, int enable);
HANDSET_API int TM_Control_Timer(TM_TCB* timer, int enable);
HANDSET_API int TM_Delete_Timer(TM_TCB* timer);
HANDSET_API int TM_Reset_Timer(TM_TCB* timer, TM_Expiration_Routine routine, uint32_t initialMs,
                               uint32_t rescheduleMs, int enable);

/* Running-list primitives; callers hold TM_Process_Protect_Mut. */
HANDSET_API void TM_Start_Timer(TM_Active_Node* node, uint32_t ms);
HANDSET_API void TM_Stop_Timer(TM_Active_Node* node);
HANDSET_API void TM_System_Protect(void);
HANDSET_API void TM_System_Unprotect(void);

/* Arming; callers hold TM_Process_Protect_Mut.  TM_Enable_Timer arms ms;
 * TM_Adjust_Timer only when ms is shorter than the time left.  TM_Read_Timer
 * and getRemainingTime: ms left of the armed interval.  setGSetITimer records
 * the clock in gTMTimeVal. */
HANDSET_API void TM_Enable_Timer(uint32_t ms);
HANDSET_API void TM_Adjust_Timer(uint32_t ms);
HANDSET_API uint32_t TM_Read_Timer(void);
HANDSET_API uint32_t getRemainingTime(void);
HANDSET_API void setGSetITimer(void);

/* The expiry work for one SIGALRM (run by the thread that takes it). */
HANDSET_API void TM_Timer_Expiration(int sig);
/* The arming thread's body. */
HANDSET_API void* TM_MSQ_Read(void* unused);
/* Sends SIGKILL to the arming thread, which ends the whole process. */
HANDSET_API void TM_Remove(void);

/* Circular lists: place inserts node right after the head (an empty list
 * gets node as its head); remove unlinks it (removing the head makes its
 * predecessor the head; the last node empties the list). */
HANDSET_API void CSC_Place_On_List(CSC_Node** head, CSC_Node* node);
HANDSET_API void CSC_Remove_From_List(CSC_Node** head, CSC_Node* node);

/* DSP driver timers. */
#define KTM_DEVICE "/dev/misc/dsp"
#define KTM_REQ_ADD_TIMER 10
#define KTM_REQ_DEL_TIMER 11
#define KTM_REQ_SET_TIMER 12
#define KTM_REQ_WAIT 13
#define KTM_REQ_ADD_QUEUE 15
#define KTM_REQ_DEL_QUEUE 16
#define KTM_EVENT_HANGUP 16 /* event mask of a wait: the driver hung up */
#define KTM_NAME_LEN 80

typedef int (*KTM_Callback)(int32_t arg);

/* Timer record, owned by the caller. */
typedef struct KTM_Timer {
    int32_t timerId; /* the driver's id */
    char name[KTM_NAME_LEN];
    uint8_t trace; /* log each set and each expiry */
} KTM_Timer;

HANDSET_API extern int dspTimerFd;
HANDSET_API extern int dspTimerQue;      /* -1 until the queue exists */
HANDSET_API extern int32_t ktm_threadId; /* the timer thread's kernel id */
HANDSET_API extern pthread_t threadDspTimer;

/* Opens the device and starts the timer thread.  Result 0 or -1. */
HANDSET_API int KTM_Init(void);
HANDSET_API int KTM_AddTimer(KTM_Timer* timer, const char* name, int32_t a, int32_t b,
                             KTM_Callback callback, int32_t callbackArg, int trace);
HANDSET_API int KTM_DelTimer(KTM_Timer* timer);
HANDSET_API int KTM_SetTimer(KTM_Timer* timer, int32_t oneShotMs, int32_t periodMs, int enable);
/* Waits for one expiry and calls its callback.  Result: the callback's, or
 * -1 (an expiry of another queue, a dead record or a failed wait). */
HANDSET_API int KTM_WaitTimer(void);
HANDSET_API int KTM_AddTimerQue(void);
HANDSET_API int KTM_DelTimerQue(void);
/* Deletes the queue and ends the process through the timer thread. */
HANDSET_API int KTM_exit(void);
HANDSET_API void* KTMTimerThread(void* unused);

HANDSET_END_DECLS

#endif /* HANDSET_TIMERS_H */
