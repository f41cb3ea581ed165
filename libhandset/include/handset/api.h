/* Export and linkage markers shared by every family header. */
#ifndef HANDSET_API_H
#define HANDSET_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define HANDSET_API __attribute__((visibility("default")))
#else
#define HANDSET_API
#endif

#ifdef __cplusplus
#define HANDSET_BEGIN_DECLS extern "C" {
#define HANDSET_END_DECLS }
#else
#define HANDSET_BEGIN_DECLS
#define HANDSET_END_DECLS
#endif

/* Layout checks, compiled by C++ users of the headers, for the records that
 * cross a process or are stored in shared memory or a file. */
#ifdef __cplusplus
#define HANDSET_CFG_SIZE(T, size) static_assert(sizeof(T) == (size), #T " size")
#define HANDSET_CFG_AT(T, field, off) static_assert(offsetof(T, field) == (off), #T "." #field)
#endif

#endif /* HANDSET_API_H */
