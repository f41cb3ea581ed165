// Socket and address helpers of the certd request client.
#pragma once

// 1 when `sock` is blocking; 0 when not or on error.
int isBlocking(int sock);
// 0 on success, 1 on failure.
int setBlocking(int sock);
int setNonBlocking(int sock);
// 1 when the text holds a '/'.
int hasSlash(const char* text);
// 1 when the text is four decimal numbers of at most 255 joined by three dots.
int isDottedQuad(const char* text);
// The first IPv4 address of `name` as dotted text ("" on failure); the
// returned text lives until the thread's next call.
const char* hostToDotted(const char* name);
// The host name of a dotted address from its first letter on ("" on failure).
const char* addrToHostName(const char* dotted);
