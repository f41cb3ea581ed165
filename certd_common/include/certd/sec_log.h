// Log output of the certd request client: typed lines to standard output or
// syslog, plain texts and hex dumps.
#pragma once

#include <cstddef>

enum SecLogType {
    SEC_LOG_GENR = 1,
    SEC_LOG_VERB = 2,
    SEC_LOG_INFO = 3,
    SEC_LOG_DBUG = 4,
    SEC_LOG_SYSL = 5,
    SEC_LOG_WARN = 6,
    SEC_LOG_EROR = 7,
};

// Sets the client name (at most 63 characters) and returns it; with nullptr
// only returns it ("" while none is set).
const char* secLog_setProgName(const char* name);

void secLog_setSourceInfo(int value);
void secLog_setVerbose(int value);
void secLog_setInfo(int value);
void secLog_setDebug(int value);
void secLog_setSyslog(int value);
int secLog_getVerbose();
int secLog_getInfo();
int secLog_getDebug();

// Records where the next secLog_print line comes from (per thread).
void secLog_setLocation(int type, const char* file, int line, const char* func);
void secLog_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void secLog_plain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void secLog_prefixed(const char* format, ...) __attribute__((format(printf, 1, 2)));
void secLog_hexDump(const void* bytes, int length);
void secLog_noFormat(const char* format, ...);

// The client name as lines print it: the set name, else "pid_<pid>".
const char* secLog_clientName();

#define SEC_LOG(type, ...)                                                \
    do {                                                                  \
        secLog_setLocation(SEC_LOG_##type, __FILE__, __LINE__, __func__); \
        secLog_print(__VA_ARGS__);                                        \
    } while (0)
