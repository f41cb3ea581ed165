// Records that carry an object of the gui process (a parameter dictionary, an
// HTTP request, a card text) pass a 32-bit handle into this table instead of
// a pointer: the record's value word is 32 bits and the host's pointers are
// not.  Whoever takes a handle owns the object; a handle that is not live
// gives nothing, so a stale or forged record is dropped.
#pragma once

#include <cstdint>
#include <memory>

using GuiObject = std::unique_ptr<void, void (*)(void*)>;

// The handle of a new entry (never 0), or 0 when obj is null.
uint32_t guiHandleAdd(GuiObject obj);
// Removes the entry and hands its object over; null for a handle not live.
GuiObject guiHandleTake(uint32_t handle);
// Removes the entry and frees its object (nothing for a handle not live).
void guiHandleRelease(uint32_t handle);

template <typename T>
uint32_t guiHandleAdd(std::unique_ptr<T> obj) {
    return guiHandleAdd(GuiObject(obj.release(), [](void* p) { delete static_cast<T*>(p); }));
}
