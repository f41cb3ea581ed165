// File authentication and decryption by certd, for downloaded files.
#pragma once

#include "certd/sec_req_clnt.h"

// Has certd check the file at `path` (at most 127 characters) against the
// expected name (at most 127), decrypting it in place when `encrypted` is 1.
// During the check the file is readable and writable by its owner and
// certd's group only; its mode and group are restored before the result is
// returned.
// Result: 1 on a local failure (the last error tells which), else certd's
// answer (VFY_SUCCESS 12 ... DECR_FAILED 17, or the reply's status).  A
// restore that failed is a local failure whatever certd answered: 1, with
// the last error SEC_ERR_SYS, the errno as sub-code and kSecFauthNotRestored
// as description (secReq_fileAccessNotRestored() tells); the file may then
// still be open to certd's group and is not to be used as checked.
int secReq_Auth_N_Decr(const char* path, const char* expectedName, int encrypted);

inline constexpr char kSecFauthNotRestored[] = "file access not restored";
// True when the last error is that of a failed restore (above).
bool secReq_fileAccessNotRestored();

// The same check with "encrypted" taken from the name (".encr.sgn" or
// ".ENCR.SGN"); answers fold to VFY_SUCCESS or VFY_FAILED, and *verdict (when
// given) becomes 0 for success, else -1.  No path of the system calls it.
int authorizeFileByName(const char* path, const char* expectedName, int* verdict);
