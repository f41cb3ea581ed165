// The client's last error and the names of request types, reply status,
// error codes and sub-codes.
#pragma once

#include <cstdint>

struct SecErr {
    int32_t code;
    int32_t subCode;
    char desc[64];
};
static_assert(sizeof(SecErr) == 72);

void secErr_setLast(int32_t code, int32_t subCode, const char* desc);
void secErr_clear();
SecErr secErr_getLast();
// Logs the last error as EROR lines under `funcName` (default "secErr_dumpLast").
void secErr_dumpLast(const char* funcName = nullptr);

const char* secStatusName(int32_t status);
const char* secTypeName(int32_t type);
const char* secErrName(int32_t code);
const char* secSubErrName(int32_t code, int32_t subCode);
