// The security record of the settings pages (also the device information's
// security page), its texts, and the time budget of certd requests made on
// the GUI main loop.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

inline constexpr int kSecurityEntries = 32;

struct SecurityRecord {
    int32_t mode = 0;  // 1 non-secure, 2 authenticated, 3 encrypted
    int32_t micInstalled = 0;
    int32_t lscInstalled = 0;
    int32_t hasCtl = 0;
    int32_t hashLength = 0;
    uint8_t hash[20] = {};
    int32_t count = 0;
    struct Entry {
        char name[32];
        char type[32];
    } entries[kSecurityEntries] = {};
    char capf[32] = {};  // "name:port", or empty
};

// Builds the record from the settings, the certificate files and certd;
// false (logged, the record all zero) when one of them fails.
bool buildSecurityRecord(SecurityRecord& record);
// The CTL hash as "%02x " a byte, seven to a line; "Not Found" without CTL.
std::string hashText(const SecurityRecord& record);
std::string securityModeText(int mode);
std::string webAccessText(int access);

// The certd requests of one page action share 5 seconds: the main loop's
// watchdog allows 10.  Nested budgets keep the outer one.
class CertdBudget {
  public:
    CertdBudget();
    ~CertdBudget();
    CertdBudget(const CertdBudget&) = delete;
    CertdBudget& operator=(const CertdBudget&) = delete;

  private:
    bool owner_;
};

}  // namespace settings
