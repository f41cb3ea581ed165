// gui's small containers: a string hash, the list-node and widget-node pools,
// circular doubly linked key/value lists, string dictionaries on them, an
// iterator and a dynamic string.  Used by the GUI main-loop thread only: no
// locks.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t StrHash(const void* data, size_t length);

struct ListNode {
    ListNode* prev;
    ListNode* next;
    void* key;
    void* value;
};

using ListCompare = int (*)(const void* key1, const void* key2);  // non-zero when equal
using ListRelease = void (*)(void*);
using ListOrder = int (*)(void* key1, void* value1, void* key2, void* value2);

// The head begins like a node (its key and value words are the two reserved
// words), so the ring closes through it.
struct List {
    ListNode* prev;
    ListNode* next;
    void* reserved[2];
    ListCompare compare;
    ListRelease releaseKey;
    ListRelease releaseValue;
};

// Pools.  Nodes come zeroed; memory taken by a pool stays with it.
ListNode* NodeNew();
void NodeFree(ListNode* node);
struct Widget;
Widget* WidgetNodeNew();
void WidgetNodeFree(Widget* node);

List* ListNew(ListCompare compare, ListRelease releaseKey, ListRelease releaseValue);
void ListFree(List* list);
void ListPushNode(List* list, ListNode* node);
void ListUnlink(ListNode* node);
ListNode* ListPopFirst(List* list);
ListNode* ListFirst(List* list);
void* ListPopValue(List* list);
void* ListPeekValue(List* list);
ListNode* ListAppend(List* list, void* value);
void ListRemove(List* list, ListNode* node);
void ListSort(List* list, ListOrder order);

// Dictionaries: lists of heap-allocated texts (malloc) keyed by text.
List* DictNew();
ListNode* DictFind(List* dict, const char* key);
void* DictGet(List* dict, const char* key);
void DictPut(List* dict, char* key, void* value);
void DictSet(List* dict, const char* key, const char* value);
void DictRemove(List* dict, const char* key);
void DictParse(const char* text, List* dict);
void DictCopy(List* to, List* from);

// An iterator is a pool node: key = the list, value = the current node.
ListNode* IterNew(List* list);
void IterNext(ListNode* iter);
int IterAtEnd(ListNode* iter);
void* IterKey(ListNode* iter);
void* IterValue(ListNode* iter);
void IterFree(ListNode* iter);

struct DStr {
    uint16_t tag;       // kDStrTag when the string holds a text
    uint16_t capacity;  // bytes allocated for text
    char* text;
};
inline constexpr uint16_t kDStrTag = 0x003F;

void DStrSet(DStr* s, const char* text);
void DStrAppend(DStr* s, const char* text);
void DStrAppendMax(DStr* s, const char* text, size_t limit);
const char* DStrText(const DStr* s);
size_t DStrLength(const DStr* s);
int DStrIsSet(const DStr* s);
void DStrSetChar(DStr* s, size_t position, char c);
void DStrInsertChar(DStr* s, size_t position, char c);
void DStrDeleteChar(DStr* s, size_t position);
void DStrFree(DStr* s);
