// Fuzz target of the PAC store's file reader: every input is read as
// "/voice/eap-fast-pacs" would be; what was read must write out and read
// back to the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pac_store.h"

namespace {

std::string slurp(const std::string& path) {
    uint8_t* content = nullptr;
    size_t size = 0;
    if (wlanSecurityReadPacsFile(path.c_str(), &content, &size) != 0) return {};
    std::string out(reinterpret_cast<const char*>(content), size);
    free(content);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/pacs-fuzz-" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    SetPacStorePath(path.c_str());
    ForgetPacQueue();
    if (wlanSecurityReadPacTLVs() == 0 && PacQueueCount() > kPacQLimit) __builtin_trap();
    if (wlanSecurityWritePacsFile(path.c_str()) != 0) __builtin_trap();
    const std::string first = slurp(path);
    ForgetPacQueue();
    wlanSecurityReadPacTLVs();
    if (wlanSecurityWritePacsFile(path.c_str()) != 0 || slurp(path) != first) __builtin_trap();
    ForgetPacQueue();
    unlink(path.c_str());
    return 0;
}
