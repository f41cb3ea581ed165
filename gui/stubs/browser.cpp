// Stand-in for the browser's request builder until the browser module fills
// it in: the text travels to the record loop as record 44 (through the
// handle table), which frees it.
#include <memory>
#include <string>

#include "ui/handles.h"
#include "ui/modules.h"

void postRequest(const char* text) {
    postToGui(kRecRequest, static_cast<int32_t>(guiHandleAdd(std::make_unique<std::string>(text))));
}
