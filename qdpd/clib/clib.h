// clib: the discovery agent's utility library.  Growable vectors with a
// length header, hash tables of word pairs, a printf-like formatter that
// appends to byte vectors, an input-scanning engine and error reporting.
//
// A vector is a pointer to its first element; the 32-bit element count lies
// in the 4 bytes before it, and an optional caller header (rounded up to 4
// bytes) before the count.  A null pointer is the empty vector.  No locks: a
// vector or table belongs to one thread at a time.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstring>

using uword = uintptr_t;

// ---- allocator ------------------------------------------------------------

struct ClibHeapOps {
    void* (*allocate)(size_t size, size_t align, size_t alignOffset);
    void (*free)(void* block);
    void* (*reallocate)(void* block, size_t size);
    size_t (*usableSize)(void* block);
    size_t (*pageSize)();
};
// The library's one allocator table (the C library heap); tests may swap it.
extern ClibHeapOps clibHeapOps;

// ---- vectors ---------------------------------------------------------------

struct ClibVecHeader {
    uint32_t len;
};

inline ClibVecHeader* vecHeaderOf(const void* v) {
    return reinterpret_cast<ClibVecHeader*>(const_cast<char*>(static_cast<const char*>(v)) - 4);
}
inline uint32_t vecLen(const void* v) {
    return v ? vecHeaderOf(v)->len : 0;
}
// The caller's header of headerBytes before the count.
inline void* vecUserHeader(void* v, size_t headerBytes) {
    return static_cast<char*>(v) - 4 - ((headerBytes + 3) & ~size_t{3});
}

// Makes room for the vector's count to grow by lengthIncrement, with dataBytes
// bytes of data in all, a caller header of headerBytes and data aligned to
// align (0: 4 bytes).  Returns the vector, possibly moved; new bytes are zero.
void* _vec_resize(void* v, int64_t lengthIncrement, size_t dataBytes, size_t headerBytes,
                  size_t align);
// The same for callers that carry on without the memory: a failed allocation
// returns null and leaves the vector (count included) as it was.
void* _vec_try_resize(void* v, int64_t lengthIncrement, size_t dataBytes, size_t headerBytes,
                      size_t align);
void vecFreeRaw(void* v, size_t headerBytes, size_t align);
size_t vecCapacityBytes(const void* v, size_t headerBytes, size_t align);

template <typename T>
inline T* vecResize(T* v, int64_t increment) {
    size_t n = vecLen(v) + increment;
    return static_cast<T*>(_vec_resize(v, increment, n * sizeof(T), 0, alignof(T)));
}
// Appends n elements (copied) and returns the vector, possibly moved.
template <typename T>
inline T* vecAdd(T* v, const T* elts, size_t n) {
    size_t old = vecLen(v);
    v = vecResize(v, static_cast<int64_t>(n));
    if (n) std::memcpy(static_cast<void*>(v + old), elts, n * sizeof(T));
    return v;
}
template <typename T>
inline T* vecAdd1(T* v, const T& elt) {
    return vecAdd(v, &elt, 1);
}
// Checked forms: null when the memory could not be had, the vector unchanged
// and still the caller's.
template <typename T>
inline T* vecTryResize(T* v, int64_t increment) {
    size_t n = vecLen(v) + increment;
    return static_cast<T*>(_vec_try_resize(v, increment, n * sizeof(T), 0, alignof(T)));
}
template <typename T>
inline T* vecTryAdd(T* v, const T* elts, size_t n) {
    size_t old = vecLen(v);
    T* grown = vecTryResize(v, static_cast<int64_t>(n));
    if (grown && n) std::memcpy(static_cast<void*>(grown + old), elts, n * sizeof(T));
    return grown;
}
template <typename T>
inline T* vecTryAdd1(T* v, const T& elt) {
    return vecTryAdd(v, &elt, 1);
}
template <typename T>
inline void vecFree(T* v) {
    vecFreeRaw(v, 0, alignof(T));
}
template <typename T>
inline T* vecDup(const T* v) {
    return vecAdd(static_cast<T*>(nullptr), v, vecLen(v));
}
// Sets the count (the storage only grows).
template <typename T>
inline T* vecSetLen(T* v, uint32_t n) {
    if (n > vecLen(v)) return vecResize(v, static_cast<int64_t>(n) - vecLen(v));
    if (v) vecHeaderOf(v)->len = n;
    return v;
}
// Removes n elements starting at index at.
template <typename T>
inline void vecDelete(T* v, uint32_t n, uint32_t at) {
    uint32_t len = vecLen(v);
    if (!v || at >= len) return;
    if (n > len - at) n = len - at;
    std::memmove(static_cast<void*>(v + at), v + at + n, (len - at - n) * sizeof(T));
    vecHeaderOf(v)->len = len - n;
}
// A byte vector holding the text of s (no terminating zero).
uint8_t* vecFromString(const char* s);

// ---- hash tables -----------------------------------------------------------

struct HashPair {
    uword key;
    uword value[1];  // (1 << log2PairWords) - 1 words
};

enum : uint32_t { HASH_FLAG_FIXED_SIZE = 1, HASH_FLAG_NO_SHRINK = 2 };
enum : uword { HASH_KEY_WORD = 0, HASH_KEY_POINTER = 1, HASH_KEY_POINTER2 = 2 };

using HashKeySumFn = uword (*)(void* table, uword key);
using HashKeyEqualFn = uword (*)(void* table, uword key1, uword key2);
using HashFormatPairFn = uint8_t* (*)(uint8_t* s, va_list* args);

// Lies before the bucket vector, followed by one bit per bucket.
struct HashHeader {
    uword elts;
    uint32_t flags;
    uint32_t log2PairWords;  // 0: keys only, 1: a key and a value word
    uword keySum;            // HASH_KEY_* or a HashKeySumFn
    uword keyEqual;          // HASH_KEY_* or a HashKeyEqualFn
    uword user;
    HashFormatPairFn formatPair;
};

HashHeader* hashHeader(void* table);
inline uword hashElts(void* table) {
    return table ? hashHeader(table)->elts : 0;
}
inline uword hashCapacity(void* table) {
    return vecLen(table);
}

// A table of the next power of two of at least max(elements, 32) buckets with
// the settings of tmpl (may be null: word keys, one value word).
void* hashCreate(uword elements, const HashHeader* tmpl);
// Insert or replace; the value's words are copied from value (may be null);
// the old value's words go to oldValue when it is not null and a value was
// replaced.  Creates a word-keyed table when table is null.
void* hashSet(void* table, uword key, const uword* value, uword* oldValue);
uword* hashGet(void* table, uword key);
HashPair* hashGetPair(void* table, uword key);
void* hashUnset(void* table, uword key, uword* oldValue);
// Iteration: start with *iterator = 0; returns the next pair, or null at the
// end (the iterator is then cleared).  Changing the table ends an iteration.
HashPair* hashNext(void* table, uword* iterator);
void* hashResize(void* table, uword buckets);
void* hashDuplicate(void* table);
void hashFree(void* table);

uint32_t hashBytes(const void* bytes, uword length, uint32_t seed);
uword hashWord(uword word);
// Keys that are byte vectors (uint8_t* as the key word).
uword hashVectorKeySum(void* table, uword key);
uword hashVectorKeyEqual(void* table, uword key1, uword key2);
// Format function (for %U): arguments (void* table, int verbose).
uint8_t* hashFormatStats(uint8_t* s, va_list* args);

// ---- formatting ------------------------------------------------------------

// Called by "%U" with the output and the remaining arguments; consumes its own.
using ClibFormatFn = uint8_t* (*)(uint8_t* s, va_list* args);

uint8_t* clibFormat(uint8_t* s, const char* fmt, ...);
uint8_t* va_clibFormat(uint8_t* s, const char* fmt, va_list* args);
// To a stream or a descriptor; the number of bytes written.
uword clibFformat(FILE* f, const char* fmt, ...);
uword clibFdformat(int fd, const char* fmt, ...);

// Diagnostic formatters for "%U": (const void* bytes, int length),
// (double seconds, int microseconds), (const uint32_t* vector, const char* format).
uint8_t* clibFormatHexBytes(uint8_t* s, va_list* args);
uint8_t* clibFormatTime(uint8_t* s, va_list* args);
uint8_t* clibFormatVectorList(uint8_t* s, va_list* args);
// Appends the heap statistics.
uint8_t* clibMemoryUsage(uint8_t* s);

// ---- errors ----------------------------------------------------------------

enum : uword { CLIB_ERROR_FATAL = 1, CLIB_ERROR_ABORT = 2 };
using ClibErrorHandler = void (*)(void* arg, const uint8_t* text, int length);

void clibError(uword flags, const char* function, uword line, const char* fmt, ...);
void clibErrorAddHandler(ClibErrorHandler handler, void* arg);
// Forgets every handler (tests).
void clibErrorClearHandlers();

struct ClibErrorRecord {
    const char* function;
    uword line;
    uint8_t* what;
};
// Appends a record to a vector of records (may be null) and returns it.
ClibErrorRecord* clibErrorCreate(ClibErrorRecord* errors, const char* function, uword line,
                                 const char* fmt, ...);
uint8_t* clibErrorFormat(uint8_t* s, const ClibErrorRecord* errors);
// Reports the records through clibError (no flags) and frees them.
void clibErrorReport(ClibErrorRecord* errors);
void clibErrorFree(ClibErrorRecord* errors);

// ---- scanning --------------------------------------------------------------

struct ClibInput;
// Appends more bytes to input->buffer; returns how many (0 at the end).
using ClibFillFn = uword (*)(ClibInput* input);

struct ClibInput {
    uint8_t* buffer = nullptr;  // byte vector
    uword index = 0;            // read position in buffer
    uword* saved = nullptr;     // stack of saved positions
    ClibFillFn fill = nullptr;
    int fd = -1;
};

// Called by "%U" with the input and the remaining arguments: 1 matched, 0 not.
using ClibUnformatFn = uword (*)(ClibInput* input, va_list* args);

uword clibUnformat(ClibInput* input, const char* fmt, ...);
uword va_clibUnformat(ClibInput* input, const char* fmt, va_list* args);
// An input holding the arguments joined by blanks.
void clibUnformatInit(ClibInput* input, int argc, char** argv);
// An input that reads fd, 4096 bytes at a time.
void clibUnformatFill(ClibInput* input, int fd);
// An input over a copy of the bytes.
void clibUnformatInitString(ClibInput* input, const char* text, uword length);
void clibUnformatFree(ClibInput* input);
// True at the end of the input (asks the refill function first).
bool clibUnformatAtEnd(ClibInput* input);
