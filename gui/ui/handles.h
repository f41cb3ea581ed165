// Records that carry an object of the gui process (a parameter dictionary, an
// HTTP request, a card text) pass a 32-bit handle into this table instead of
// a pointer: the record's value word is 32 bits and the host's pointers are
// not.  Each handle is filed with the record code it travels in and is taken
// only with that code; handles are random, so a record from outside (the
// pipe is open to every process) can neither guess a live one nor take one
// as an object of another kind.  Whoever takes a handle owns the object; a
// handle that is not live, or not of the code, gives nothing and stays.
#pragma once

#include <cstdint>
#include <memory>

using GuiObject = std::unique_ptr<void, void (*)(void*)>;

// The handle of a new entry for records of code (never 0), or 0 when obj is
// null.
uint32_t guiHandleAdd(int code, GuiObject obj);
// Removes the entry and hands its object over; null for a handle not live or
// filed with another code.
GuiObject guiHandleTake(int code, uint32_t handle);
// Removes the entry and frees its object (nothing for a handle not live or
// filed with another code).
void guiHandleRelease(int code, uint32_t handle);

template <typename T>
uint32_t guiHandleAdd(int code, std::unique_ptr<T> obj) {
    return guiHandleAdd(code, GuiObject(obj.release(), [](void* p) { delete static_cast<T*>(p); }));
}
