// The requests processes send to certd: trust list (CTL), server lookup,
// certificate information and CAPF enrolment.  Each returns 1 on a local
// failure (the last error tells which), else the result named per call.
#pragma once

#include <cstdint>

#include "certd/sec_req_clnt.h"

// The update result (4..8) or the reply's status; TFTP error from certd in *tftpErr.
int secReq_CTLupdate(int* tftpErr);
int secReq_CTLdelete();
// SECURE (9), NONSECURE (10) or NOT_FOUND (11; also when no reply came).
int secReq_LookupSrvr(const char* srvrName, int srvrType);
int secReq_getCTLItem(int index, CtlItem* item);
int secReq_getCTLInfo(CtlInfo* info);
int secReq_getCertInfo(int certType, CertInfo* info);
int secReq_clearCapf();
int secReq_setCapf(const CapfServer* info);
int secReq_getCapf(int index, CapfServer* info);
int secReq_startCapf(int authMode, const char* authStr);
int secReq_initiateCapf(int authMode, int initReason, const char* authStr);
int secReq_cancelCapf();
int secReq_getCapfStatus(CapfStatus* status);

const char* secCapfStatusText(int32_t status);
const char* secCapfEndReasonName(int32_t reason);
