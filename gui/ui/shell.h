// The gui process's shell: start-up, the frame buffer and plane buffer, the
// thread set, the hand-over of /var/tmp/XMLMSG between the record loop and the
// charging loop, the tick threads with their watchdog, signals and shutdown.
//
// Locks: `postToGui` and every close or re-creation of the pipe hold the post
// lock, so no record goes into a reused descriptor.  The hand-over flags live
// under the hand-over mutex; each tick's enable flag under that tick's mutex.
// The plane buffer and the screen belong to whichever record loop is active.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int kScreenWidth = 176;
inline constexpr int kScreenHeight = 220;
inline constexpr size_t kScreenBytes = kScreenWidth * kScreenHeight * 2;  // 77,440
static_assert(kScreenBytes == 77440);

inline constexpr const char* kGuiFifoPath = "/var/tmp/XMLMSG";
inline constexpr const char* kGuiStatPath = "/var/tmp/guistat";
inline constexpr const char* kChgStatPath = "/var/tmp/chgstat";

// Record codes the shell itself knows.
enum GuiRecord : int {
    kRecKeyUp = 34,
    kRecKeyDown = 35,
    kRecKeyRepeat = 36,
    kRecSecondTick = 37,
    kRecTenthTick = 38,
    kRecRequest = 44,
    kRecPushedObject = 45,
    kRecOffboardResponse = 46,
    kRecSbxmlResponse = 47,
    kRecCardText = 48,
    kRecRedraw = 50,
    kRecImageResponse = 69,
    kRecLeave = 70,
};

// ---- screen (screen.cpp) ----
extern uint16_t* planeBuffer;  // kScreenWidth x kScreenHeight, rows top to bottom
extern uint16_t* frameBuffer;  // the mapped /dev/fb0, null until mapped
extern int frameBufferFd;
extern std::atomic<bool> frameFrozen;

// Opens and maps /dev/fb0 and allocates the plane buffer; on failure logs and
// exits (status 1 for open, 4 for map).
void openFrameBuffer();
void setPixel(int x, int y, uint16_t colour);
void flushScreen();
void showBuffer(const uint16_t* pixels);
void fillScreen(uint16_t colour);

// Draws a decoded image (gui/images/images.h: RGB565 pixels, with alpha three
// bytes a pixel) into the plane buffer with its top-left corner at (x, y),
// blending alpha pixels over background; pixels off the screen are dropped.
struct Bitmap;
void drawImage(const Bitmap& image, int x, int y, uint16_t background);
// drawImage of the named image of /usr/share/graphics, then flushScreen.
void drawImageFile(const char* name, int x, int y, uint16_t background);

// ---- hand-over and posting (handover.cpp) ----
extern int guiFifo;  // -1 while neither record loop owns the pipe
extern std::atomic<int> progressMark;
extern std::atomic<int> currentRecordCode;
extern std::atomic<int> lastDispatchedCode;

// Writes the record {code, value} to the pipe; nothing while no loop owns
// it.  For records that carry an object (see isObjectRecord) value is a
// handle (gui/ui/handles.h); a record that is not written releases it.
// True when written.
bool postToGui(int code, int32_t value);
// Posts the redraw record unless one is in the pipe still (it draws every
// mark made before it is taken).  True when one is in the pipe afterwards.
bool postRedrawRecord();
// A redraw record left the pipe or is about to be drawn: the next
// postRedrawRecord posts again.  (Reading one with freeGuiRecord and closing
// or re-creating the pipe do this themselves.)
void redrawRecordTaken();
bool isObjectRecord(int code);
// Frees a record read from the pipe together with the object it carries
// (for whoever drops a record rather than handing its object on).
struct EvqMsg;
void freeGuiRecord(EvqMsg* msg);
// Waits for one record of the pipe (for either record loop); while there is
// no pipe or a read fails, tries again every 100 ms on the gui clock rather
// than spinning (ticks.cpp, beside the clock).
EvqMsg* waitForGuiRecord();
// Creates the pipe and keeps its descriptor in guiFifo: 0, or -1 when it
// cannot.
int createGuiQueue();
// Closes the pipe (guiFifo = -1).
void closeGuiQueue();

enum class GuiLoop { record, charging };
extern bool mainLoopWaits;      // guarded by the hand-over mutex
extern bool chargingLoopWaits;  // guarded by the hand-over mutex
// Top of each loop's outer loop: when its waits flag is set, clears it and
// waits until the other loop hands over.
void waitForTurn(GuiLoop self);
// Closes the pipe, sets self's waits flag and wakes the other loop.
void handOver(GuiLoop self);
// Sets the flags for the boot mode: charging first or the record loop first.
void setFirstLoop(GuiLoop first);

// ---- ticks and watchdog (ticks.cpp) ----
extern std::atomic<int> stuckCount;
// Starts the two tick threads, once per process.
void startTickTasks();
// Code 37 addresses the one-second tick, 38 the 100-ms tick.
void tickEnable(int code);
void tickDisable(int code);
bool tickEnabled(int code);

// ---- threads (threads.cpp) ----
enum GuiThread : int {
    kThreadEntry,
    kThreadKeypad,
    kThreadCharging,
    kThreadStarter,
    kThreadPush,
    kThreadRecordLoop,
    kThreadHttp,
    kThreadSecondTick,
    kThreadTenthTick,
    kThreadCount
};
// Process ids of the threads (the kernel's thread ids), 0 until started.
extern std::atomic<pid_t> threadIds[kThreadCount];
void recordThreadId(GuiThread which);
// Starts a detached thread; false when it could not be started (logged).
bool startThread(const char* name, void* (*body)(void*));
void* threadStarter(void*);

// ---- signals (signals.cpp) ----
// Blocks SIGTERM, SIGHUP and SIGCHLD in the calling thread (threads started
// later inherit it) and ignores SIGUSR1.
void blockGuiSignals();
// Starts the thread that takes the blocked signals.
void startSignalThread();
void logThreadIds();
// SIGTERM's work: draw the power-down picture (normal mode), close the
// pipe and remove the gui shared area.
void guiShutdown();

// ---- start-up (startup.cpp) ----
extern std::atomic<bool> inChargingMode;  // the gui's mode flag
extern uint8_t* statsBlock;               // 312 bytes; word 0 counts seconds
inline constexpr size_t kStatsBlockBytes = 312;
extern int batteryOffset;

// Sets the log mask from the gui's level in SyslogSettings.
void setGuiLogMask();
// Start-up steps up to the boot mode; returns the loop that starts first.
GuiLoop guiStartup();
// Adds a line with the time to /var/tmp/guistart, a note of each start,
// when that is root's own file or nothing; otherwise only logs.
void noteStartTime();
// The loop chosen by the mode markers (guistat: normal, chgstat: charging),
// then by the boot mode the kernel was given.
GuiLoop chooseBootMode();
// True when a mode marker is at path: only root's own regular file counts;
// anything else there counts as none and is logged.  Never opens the name.
bool bootMarkerPresent(const char* path);
// Leaves root's own empty regular file at path, removing whatever else is
// there first; false, logged, when that fails.
bool makeBootMarker(const char* path);
// "QVP" and 12 upper-case hex digits: the last of eth0 and tiwlan0 that
// reports a hardware address.
void buildDeviceName();
const char* getDeviceName();
void copyDeviceName(char* dest);
int msSinceStart();
// Helpers no path of the process reaches.
[[noreturn]] void ldReboot(int reason);
[[noreturn]] void removeGuiAreaAndExit();
int readVarLength(const uint8_t*& cursor);
int guiStartupVersion();
int guiStartupFlags();
