// String hash, node pools, lists, dictionaries and iterators.
#include <cstdlib>
#include <cstring>

#include "containers.h"
#include "widget.h"

namespace {

// Both pools grow by this many records at a time from one calloc, and blocks are never handed back
// to the system.
constexpr int kPoolBlock = 30;

// Free list nodes wait in a ring of their own; blocks are kept for good
// because nodes of one block are handed out one by one.
ListNode freeNodes{&freeNodes, &freeNodes, nullptr, nullptr};
// Free widgets are chained through their own next field, newest freed first.
Widget* freeWidgets = nullptr;

// Puts node between where and where->next. On a self-linked head this yields a one-node ring.
void linkAfter(ListNode* where, ListNode* node) {
    node->prev = where;
    node->next = where->next;
    where->next->prev = node;
    where->next = node;
}

// The list header is walked as a ring node: each walk ends when a link comes back to this address.
ListNode* headNode(List* list) {
    return reinterpret_cast<ListNode*>(list);
}

int textsEqual(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

char* copyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// Each byte is mixed in by shifting the running value and adding its top seven bits back. A length
// of 0 returns the starting value unchanged.
uint32_t StrHash(const void* data, size_t length) {
    auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t h = 0xA5C3960Fu;
    for (size_t i = 0; i < length; ++i) h = (h >> 25) + ((h ^ bytes[i]) << 7);
    return h;
}

// Never returns null: an empty pool is refilled first, and a failed allocation aborts. Each block
// node is linked in front of the head, so block[29] is handed out first and block[0] last.
ListNode* NodeNew() {
    if (freeNodes.next == &freeNodes) {
        auto* block = static_cast<ListNode*>(std::calloc(kPoolBlock, sizeof(ListNode)));
        if (block == nullptr) std::abort();
        for (int i = 0; i < kPoolBlock; ++i) linkAfter(&freeNodes, &block[i]);
    }
    ListNode* node = freeNodes.next;
    ListUnlink(node);
    *node = ListNode{};
    return node;
}

// The node's links are overwritten, not detached, so it must already be out of any list; null is
// ignored.
void NodeFree(ListNode* node) {
    if (node != nullptr) linkAfter(&freeNodes, node);
}

Widget* WidgetNodeNew() {
    if (freeWidgets == nullptr) {
        auto* block = static_cast<Widget*>(std::calloc(kPoolBlock, sizeof(Widget)));
        if (block == nullptr) std::abort();
        // The chain is built from the top index down, so freeWidgets ends at block[0] and widgets
        // go out in address order.
        for (int i = kPoolBlock - 1; i >= 0; --i) {
            block[i].next = freeWidgets;
            freeWidgets = &block[i];
        }
    }
    Widget* node = freeWidgets;
    freeWidgets = node->next;
    *node = Widget{};
    return node;
}

void WidgetNodeFree(Widget* node) {
    if (node == nullptr) return;
    node->next = freeWidgets;
    freeWidgets = node;
}

List* ListNew(ListCompare compare, ListRelease releaseKey, ListRelease releaseValue) {
    auto* list = static_cast<List*>(std::calloc(1, sizeof(List)));
    if (list == nullptr) std::abort();
    // An empty list is its own head's ring, which ListFirst reads as "no nodes".
    list->prev = list->next = headNode(list);
    list->compare = compare;
    list->releaseKey = releaseKey;
    list->releaseValue = releaseValue;
    return list;
}

void ListFree(List* list) {
    if (list == nullptr) return;
    while (ListNode* node = ListFirst(list)) ListRemove(list, node);
    std::free(list);
}

void ListPushNode(List* list, ListNode* node) {
    // The node goes in front, so ListFirst and ListPopFirst see the most recent push first;
    // ListAppend adds this way too.
    linkAfter(headNode(list), node);
}

void ListUnlink(ListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

ListNode* ListFirst(List* list) {
    return list->next == headNode(list) ? nullptr : list->next;
}

ListNode* ListPopFirst(List* list) {
    ListNode* node = ListFirst(list);
    if (node != nullptr) ListUnlink(node);
    return node;
}

void* ListPeekValue(List* list) {
    ListNode* node = ListFirst(list);
    return node != nullptr ? node->value : nullptr;
}

void* ListPopValue(List* list) {
    ListNode* node = ListPopFirst(list);
    if (node == nullptr) return nullptr;
    void* value = node->value;
    NodeFree(node);
    return value;
}

ListNode* ListAppend(List* list, void* value) {
    ListNode* node = NodeNew();
    node->key = node->value = value;
    ListPushNode(list, node);
    return node;
}

void ListRemove(List* list, ListNode* node) {
    // ListAppend stores one pointer as both key and value, so the key is released only when it is
    // a separate pointer. This keeps such a pointer from being released twice.
    if (node->key != node->value && list->releaseKey != nullptr && node->key != nullptr)
        list->releaseKey(node->key);
    if (list->releaseValue != nullptr && node->value != nullptr) list->releaseValue(node->value);
    ListUnlink(node);
    NodeFree(node);
}

void ListSort(List* list, ListOrder order) {
    ListNode* head = headNode(list);
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (ListNode* a = head->next; a != head && a->next != head;) {
            ListNode* b = a->next;
            // A 0 from order means b belongs before a. b is relinked in front of a, and a stays
            // the cursor, so a meets its new neighbour next. Passes repeat until one makes no
            // exchange.
            if (order(a->key, a->value, b->key, b->value) == 0) {
                ListUnlink(b);
                linkAfter(a->prev, b);
                exchanged = true;
            } else {
                a = b;
            }
        }
    }
}

List* DictNew() {
    // Keys and values are heap C strings, matched with strcmp and released with free.
    return ListNew(textsEqual, std::free, std::free);
}

ListNode* DictFind(List* dict, const char* key) {
    ListNode* head = headNode(dict);
    // Linear search from the newest pair; compare gets the stored key first.
    for (ListNode* node = head->next; node != head; node = node->next)
        if (dict->compare(node->key, key)) return node;
    return nullptr;
}

void* DictGet(List* dict, const char* key) {
    ListNode* node = DictFind(dict, key);
    return node != nullptr ? node->value : nullptr;
}

void DictPut(List* dict, char* key, void* value) {
    ListNode* node = DictFind(dict, key);
    if (node == nullptr) {
        node = NodeNew();
        node->key = key;
        node->value = value;
        ListPushNode(dict, node);
        return;
    }
    // DictPut owns key: when the key is already present, the passed copy is released. The old
    // value is released unless the same pointer comes back, and a null value is stored as given.
    if (key != node->key && dict->releaseKey != nullptr) dict->releaseKey(key);
    if (node->value != value && node->value != nullptr && dict->releaseValue != nullptr)
        dict->releaseValue(node->value);
    node->value = value;
}

void DictSet(List* dict, const char* key, const char* value) {
    DictPut(dict, copyText(key, std::strlen(key)),
            value != nullptr ? copyText(value, std::strlen(value)) : nullptr);
}

void DictRemove(List* dict, const char* key) {
    ListNode* node = DictFind(dict, key);
    if (node != nullptr) ListRemove(dict, node);
}

void DictParse(const char* text, List* dict) {
    constexpr size_t kMaxName = 254;
    const char* p = text;
    // For "a=1&b=22" this puts "a"→"1", then "b"→"22". Parsing stops when no '=' remains or after
    // the last '&'-separated segment. Names are cut to 254 bytes.
    while (p != nullptr) {
        const char* eq = std::strchr(p, '=');
        if (eq == nullptr) break;
        size_t nameLength = static_cast<size_t>(eq - p);
        if (nameLength > kMaxName) nameLength = kMaxName;
        const char* value = eq + 1;
        const char* amp = std::strchr(value, '&');
        size_t valueLength = amp != nullptr ? static_cast<size_t>(amp - value) : std::strlen(value);
        DictPut(dict, copyText(p, nameLength), copyText(value, valueLength));
        p = amp != nullptr ? amp + 1 : nullptr;
    }
}

void DictCopy(List* to, List* from) {
    ListNode* head = headNode(from);
    for (ListNode* node = head->next; node != head; node = node->next)
        DictSet(to, static_cast<const char*>(node->key), static_cast<const char*>(node->value));
}

ListNode* IterNew(List* list) {
    // An iterator is a pool node: key holds the list header, and value holds the node it stands
    // on. It reaches its end when value comes back to the header, and it must go back through
    // IterFree.
    ListNode* iter = NodeNew();
    iter->key = list;
    iter->value = list->next;
    return iter;
}

void IterNext(ListNode* iter) {
    // At the end the iterator stays put, and IterKey and IterValue return null.
    if (!IterAtEnd(iter)) iter->value = static_cast<ListNode*>(iter->value)->next;
}

int IterAtEnd(ListNode* iter) {
    return iter->value == iter->key;
}

void* IterKey(ListNode* iter) {
    return IterAtEnd(iter) ? nullptr : static_cast<ListNode*>(iter->value)->key;
}

void* IterValue(ListNode* iter) {
    return IterAtEnd(iter) ? nullptr : static_cast<ListNode*>(iter->value)->value;
}

void IterFree(ListNode* iter) {
    NodeFree(iter);
}
