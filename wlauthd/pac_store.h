// The EAP-FAST PAC store: at most 30 PACs in most-recently-used order,
// mirrored to "/voice/eap-fast-pacs" (read at the first look-up, rewritten
// whole, crash-safe, after each change of membership or order).  Only the
// supplicant thread calls it, through the toolkit's callbacks: no lock.
//
// The file: records {u16 type 1, u16 length, field TLVs}, each TLV
// {u16 type, u16 length, value}, little-endian: 1 identity (absent for a PAC
// of any identity), 2 A-ID, 3 PAC, 4 expiration, 5 result, 6 incomplete
// attempts (4 bytes each).  PAC bytes carry the PAC-Key: they are never
// traced or dumped.
#pragma once

#include <cstddef>
#include <cstdint>

struct PACDATA {
    char* pszIdentity;  // none: matches any identity
    uint8_t* pA_ID;
    uint32_t nA_IDLength;
    uint8_t* pPac;
    uint32_t nPacLength;
    int32_t tExpiration;
    int32_t nAuthResult;          // 0 while no result was reported
    int32_t nIncompleteAttempts;  // offers since the last result
};

struct PAC_Q_ELEMENT {
    PACDATA* pPacData;
    PAC_Q_ELEMENT* pNext;
};

inline constexpr int kPacQLimit = 30;
inline constexpr size_t kPacFileBuffer = 15000;
inline constexpr const char* kPacFile = "/voice/eap-fast-pacs";

PACDATA* FindCachedPac(const char* identity, const uint8_t* aId, uint32_t aIdLength);
void CachePac(const char* identity, const uint8_t* aId, uint32_t aIdLength, const uint8_t* pac,
              uint32_t pacLength, int32_t expiration);
void FreePacData(PACDATA* pac);

PACDATA* wlanSecurityFindPacInQ(const char* identity, const uint8_t* aId, uint32_t aIdLength);
void wlanSecurityDeletePacInQ(PACDATA* pac);
int wlanSecurityInsertNewPacInQ(PACDATA* pac, bool atHead);
void wlanSecurityDestroyPacData(PACDATA* pac);
int wlanSecurityReadPacTLVs();
// The whole content (malloc'd, freed by the caller) and its size; -1 when
// the file is missing, empty or unreadable.
int wlanSecurityReadPacsFile(const char* path, uint8_t** content, size_t* size);
int wlanSecurityWritePacsFile(const char* path);
// Encodes one record at out (room bytes): its size, or 0 when it does not fit.
size_t wlanSecurityWritePacTLVs(const PACDATA* pac, uint8_t* out, size_t room);
// One field TLV at out: the bytes written (room is checked by the caller).
size_t wlanSecurityWriteTLVFields(uint8_t* out, uint16_t type, const void* value, uint16_t length);
void wlanSecurityDumpPACQ();
void wlanSecurityDumpHex(const uint8_t* data, size_t length);

// The store's verbose switch ("\n%s:%d: " lines on standard output);
// nothing in the daemon turns it on.
extern bool g_bPacStoreVerbose;

// For tests: the queue's head, count and changed flag; another file; and
// forgetting the queue without writing (as a restart does).
const PAC_Q_ELEMENT* PacQueueHead();
int PacQueueCount();
bool PacQueueChanged();
void SetPacStorePath(const char* path);
void ForgetPacQueue();
