#include "handles.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, GuiObject> objects;
    uint32_t next = 1;
};

// Never destroyed: threads may still post while the process exits.
Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

uint32_t guiHandleAdd(GuiObject obj) {
    if (!obj) return 0;
    Table& t = table();
    std::lock_guard hold(t.lock);
    // Skip 0 and any handle still live after the counter wraps.
    while (t.next == 0 || t.objects.count(t.next)) ++t.next;
    uint32_t handle = t.next++;
    t.objects.emplace(handle, std::move(obj));
    return handle;
}

GuiObject guiHandleTake(uint32_t handle) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return GuiObject(nullptr, [](void*) {});
    GuiObject obj = std::move(it->second);
    t.objects.erase(it);
    return obj;
}

void guiHandleRelease(uint32_t handle) {
    GuiObject obj = guiHandleTake(handle);  // freed here, outside the lock
}
