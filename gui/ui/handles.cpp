/*
 * Files objects under random nonzero 32-bit handles in one process-wide table, each tagged with
 * the record code it was added for; a take succeeds only when both handle and code match, and
 * every access holds the table's mutex.
 */
#include "handles.h"

#include <stdlib.h>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct Entry {
    int code;
    GuiObject object;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, Entry> entries;
};

// Never destroyed: threads may still post while the process exits.
Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

uint32_t guiHandleAdd(int code, GuiObject obj) {
    if (!obj) return 0;
    Table& t = table();
    std::lock_guard hold(t.lock);
    // Draws until the value is nonzero and unused, so 0 stays free to mean no object.
    uint32_t handle = 0;
    while (handle == 0 || t.entries.count(handle) != 0) handle = arc4random();
    t.entries.emplace(handle, Entry{code, std::move(obj)});
    return handle;
}

GuiObject guiHandleTake(int code, uint32_t handle) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end() || it->second.code != code) return GuiObject(nullptr, [](void*) {});
    GuiObject obj = std::move(it->second.object);
    t.entries.erase(it);
    return obj;
}

void guiHandleRelease(int code, uint32_t handle) {
    GuiObject obj = guiHandleTake(code, handle);  // freed here, outside the lock
}
