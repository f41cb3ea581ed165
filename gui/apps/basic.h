// The basic application (href "basic"): the idle and call screens, and the
// gui's glue to the phone around it: audio paths, ring lists, the RTP test
// streams, the status-icon line, the services card, DSCP names and the
// signalling queries.  Everything runs on the GUI main-loop thread unless
// marked otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct List;
struct AppSession;

// ---- the application ----
// Registers basicHandler with the browser (registerApplications).
void basicInit();
// The request handler: non-zero when the request was taken.
int basicHandler(List* request);
extern AppSession* basicSession;  // set at the first APP_INIT
// True between APP_INIT/APP_RESUME and APP_SUSPEND (declared for the shell
// in ui/modules.h too); setBasicActive mirrors it into gui-area byte 0.
bool basicActive();
void setBasicActive(bool active);

// The "back" card's status-icon request for the basic session.
void updateStatusIcons();
// The "init" card request; blank: its window shows a space.
void showServicesCard(bool blank);

// ---- audio paths (0 handset, 1 headset, 2 speaker, 6 dock) ----
// The path to return to after headset or dock use; the event-hub thread
// writes it too.
extern std::atomic<int> rememberedPath;
void headsetPathOn();
void headsetPathOff();
void dockPathOn();
void dockPathOff();
void speakerPathOn();
void speakerPathOff();
void restorePath();
bool isSpeakerPath();

// ---- ring lists ----
inline constexpr int RING_ENTRIES = 50;
inline constexpr int RING_NAME_LEN = 40;  // 39 characters and the zero
struct RingList {
    char displayNames[RING_ENTRIES][RING_NAME_LEN];
    char fileNames[RING_ENTRIES][RING_NAME_LEN];
    uint8_t count;
    uint8_t spare[3];
};
static_assert(sizeof(RingList) == 4004);
static_assert(offsetof(RingList, fileNames) == 2000 && offsetof(RingList, count) == 4000);
inline constexpr const char* RING_LIST_PATH = "/var/tmp/Ringlist.xml";
inline constexpr const char* DISTINCTIVE_RING_LIST_PATH = "/var/tmp/DistinctiveRingList.xml";
// The ring list followed by as many distinctive rings as fit, and the
// distinctive list alone (null until the first load).
// Both belong to the GUI main loop.
extern RingList* ringList;
extern RingList* distinctiveRingList;
void loadRingLists();
// The event-hub thread asks for a reload (the configuration changed); the
// main loop's per-second work loads them when asked.
void requestRingListsReload();
void reloadRingListsIfAsked();
// Parses a ring-list text (zero-terminated) into list.
void parseRingList(const char* text, RingList* list);
// Type 0 "Chirp 1", 1..count the display names; otherwise "" (logged).
// buffer holds RING_NAME_LEN bytes; returns it.
char* ringName(int type, char* buffer);

// ---- RTP test streams ----
// Bit 0 receive stream running, bit 1 transmit stream running.
extern int streamFlags;
// The local port of the receive stream last started.
extern int receivePort;
// "[//]address[:port[:volume]]" or "address::volume", up to the next "/".
// address gets the four address bytes (network order; 0 when unreadable),
// port 0 when missing.  Returns the volume, 0 when missing.
int parseStreamUrl(const char* text, uint32_t* address, int* port);
bool isMulticast(uint32_t address);
void startStream(bool transmit, uint32_t address, int port);
void stopStream(bool transmit);
void stopStreamsOnHook();
// Sets the speaker volume for a receive stream; the volume it had comes back
// at stopStreamsOnHook.
void setStreamVolume(int volume);

// ---- user data for the signalling process ----
void sendUserData(const uint32_t words[4], const uint8_t data[16]);
void userDataResponse(const char* text);

// ---- signalling queries ----
bool isIdle();  // call state 2
// The dial buffer the basic application shares with the call log: the call
// log fills it (cut to the buffer) and marks a dial as pending.
const char* basicDialBuffer();
void basicSetDial(const char* number);
bool isInCall();  // call state 3, 5 or 12
bool callActive();
int settingsAccess();
std::string userLocaleName();
int webAccess();
std::string httpLanguage();  // "en" when empty, "_" as "-"
std::string userLocaleCharset();
// The name of a TOS byte, or its DSCP value in decimal; buffer holds at
// least 16 bytes.  Returns buffer.
char* dscpName(int tos, char* buffer);
// The call-control server name of ring type 1 (primary), 2 (standby) or 3
// (fallback), or text, at most 255 characters and cut to width pixels in
// the current font.
std::string fitServerName(int type, int width);
std::string fitText(const char* text, int width);
int clearCallList(int list);

// Entries the signalling process once answered; each logs "%s:TBD\n".
void SIG3_UnRegAndWatchDogStop();
void SIG3_getGuiState();
void Sig3Unregister();
int getHasWebAccessFromTFTP();
void SIG3GUI_getOsbVersion(char* dest);
int getCallbackState();
int getOsbVersion();
void CheckSuspenedTxTask();
void SIG3GUI_ClearOnHookNumber();
int getDeviceInfoEntry();
