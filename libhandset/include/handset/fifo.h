#ifndef HANDSET_FIFO_H
#define HANDSET_FIFO_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

HANDSET_END_DECLS

#endif /* HANDSET_FIFO_H */
