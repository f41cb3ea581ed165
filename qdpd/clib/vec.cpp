// Vectors with a length header, and the heap table every allocation uses.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "clib.h"

namespace {

// Alignments below alignof(max_align_t) are raised to it, so even a request for 1 or 4 gets a
// block that suits any scalar type.
void* heapAllocate(size_t size, size_t align, size_t alignOffset) {
    // Vectors pad their headers so that the offset of the data is a multiple
    // of the alignment: aligning the block aligns the data.
    (void)alignOffset;
    return memalign(align < alignof(max_align_t) ? alignof(max_align_t) : align, size);
}
size_t heapPageSize() {
    return static_cast<size_t>(getpagesize());
}

// A floor of 4 keeps the four-byte slot that dataOffset reserves on a four-byte boundary whatever
// alignment the caller asks for.
size_t alignOf(size_t align) {
    return align < 4 ? 4 : align;
}
// Rounds n up to a multiple of a, for example roundUp(12, 16) = (12 + 15) / 16 * 16 = 16.
size_t roundUp(size_t n, size_t a) {
    return (n + a - 1) / a * a;
}
// Bytes from the block's start to the data.
size_t dataOffset(size_t headerBytes, size_t align) {
    // The header is rounded to 4 bytes, four more bytes are added, and the sum is rounded up to
    // the alignment: header 6 with align 16 gives roundUp(8 + 4, 16) = 16, and header 0 with align
    // 1 gives 4.
    return roundUp(roundUp(headerBytes, 4) + 4, alignOf(align));
}
// Inverts v = block + offset, so callers must pass the same headerBytes and align that the vector
// was made with, or the pointer handed to the heap is wrong.
char* blockOf(const void* v, size_t headerBytes, size_t align) {
    return const_cast<char*>(static_cast<const char*>(v)) - dataOffset(headerBytes, align);
}

}  // namespace

// Every allocation, free and size query below goes through this non-const table rather than the C
// library directly, so its entries can be swapped.
ClibHeapOps clibHeapOps = {heapAllocate, ::free, ::realloc, malloc_usable_size, heapPageSize};

namespace {

// A failed allocation ends the process (the library's rule) unless the
// caller carries on without the memory: then the vector is left as it was.
void* resize(void* v, int64_t lengthIncrement, size_t dataBytes, size_t headerBytes, size_t align,
             bool mayFail) {
    // dataBytes is the total data size wanted, not a growth amount, so need is the whole block
    // size.
    size_t offset = dataOffset(headerBytes, align);
    size_t need = offset + dataBytes;
    if (v) {
        // The length changes before the capacity check, so the in-place path also updates it, and
        // a negative increment shrinks it.
        vecHeaderOf(v)->len = static_cast<uint32_t>(vecHeaderOf(v)->len + lengthIncrement);
        char* block = blockOf(v, headerBytes, align);
        // The usable size can exceed what was asked for, so growth that fits in that slack returns
        // v unmoved.
        size_t have = clibHeapOps.usableSize(block);
        if (need <= have) return v;
        // Allocates half again as much as needed, so repeated appends move the data less often:
        // need 100 gives 150.
        size_t grown = need * 3 / 2;
        char* fresh = static_cast<char*>(clibHeapOps.allocate(grown, alignOf(align), offset));
        if (!fresh && mayFail) {
            // Undoing the length change leaves the caller's vector exactly as it was, still valid,
            // with nullptr as the only sign of failure.
            vecHeaderOf(v)->len = static_cast<uint32_t>(vecHeaderOf(v)->len - lengthIncrement);
            return nullptr;
        }
        if (!fresh) {
            clibError(CLIB_ERROR_ABORT, "_vec_resize", 62,
                      "vec_resize fails, length increment %d, data bytes %d, alignment %d",
                      static_cast<int>(lengthIncrement), static_cast<int>(dataBytes),
                      static_cast<int>(align));
            return nullptr;
        }
        size_t usable = clibHeapOps.usableSize(fresh);
        // The whole old block is copied, header and length included, then the tail is zeroed so
        // new elements read as zero. usable - have cannot underflow because the fresh block holds
        // at least need * 3 / 2 bytes, more than have.
        std::memcpy(fresh, block, have);
        std::memset(fresh + have, 0, usable - have);
        // The old block is freed, so callers must keep the returned pointer; the old v is
        // dangling.
        clibHeapOps.free(block);
        return fresh + offset;
    }
    char* block = static_cast<char*>(clibHeapOps.allocate(need, alignOf(align), offset));
    if (!block && mayFail) return nullptr;
    if (!block) {
        clibError(CLIB_ERROR_ABORT, "_vec_resize", 62,
                  "vec_resize fails, length increment %d, data bytes %d, alignment %d",
                  static_cast<int>(lengthIncrement), static_cast<int>(dataBytes),
                  static_cast<int>(align));
        return nullptr;
    }
    // The whole usable block starts zeroed, so the header fields and any elements not yet written
    // read as zero.
    std::memset(block, 0, clibHeapOps.usableSize(block));
    v = block + offset;
    vecHeaderOf(v)->len = static_cast<uint32_t>(lengthIncrement);
    return v;
}

}  // namespace

// Never returns a failed result to the caller: a failed allocation goes to clibError with the
// abort code.
void* _vec_resize(void* v, int64_t lengthIncrement, size_t dataBytes, size_t headerBytes,
                  size_t align) {
    return resize(v, lengthIncrement, dataBytes, headerBytes, align, false);
}

// Returns nullptr on allocation failure with v untouched, so the caller can keep using its old
// vector.
void* _vec_try_resize(void* v, int64_t lengthIncrement, size_t dataBytes, size_t headerBytes,
                      size_t align) {
    return resize(v, lengthIncrement, dataBytes, headerBytes, align, true);
}

void vecFreeRaw(void* v, size_t headerBytes, size_t align) {
    if (v) clibHeapOps.free(blockOf(v, headerBytes, align));
}

// Counts the bytes usable for data, for example a usable block of 64 with a data offset of 16
// gives 48; a null vector has 0.
size_t vecCapacityBytes(const void* v, size_t headerBytes, size_t align) {
    if (!v) return 0;
    return clibHeapOps.usableSize(blockOf(v, headerBytes, align)) - dataOffset(headerBytes, align);
}

uint8_t* vecFromString(const char* s) {
    // strlen(s) is passed as the count, so the terminating zero is not among the bytes added, and
    // starting from nullptr makes a new vector.
    return vecAdd(static_cast<uint8_t*>(nullptr), reinterpret_cast<const uint8_t*>(s),
                  std::strlen(s));
}
