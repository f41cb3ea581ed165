#ifndef HANDSET_EVHUB_H
#define HANDSET_EVHUB_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

HANDSET_END_DECLS

#endif /* HANDSET_EVHUB_H */
