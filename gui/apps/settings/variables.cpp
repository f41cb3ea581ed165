// The variable tables of the pages whose values are edited one at a time:
// their rows and the text buffer of each.
#include <cstring>

#include "apps/settings/settings_app.h"

namespace settings {

namespace {

// The value buffer of every row is null here; allocateRows points each one at its own text buffer.
VarRow networkRows[] = {
    {15, "DHCP", "dhcp", kRowYesNo, nullptr, 0},
    {1048, "ALTTFTP", "alttftp", kRowYesNo, nullptr, 0},
    {1049, "ALTDNS", "altdns", kRowYesNo, nullptr, 0},
    {1050, "ALTDOMAIN", "altdomain", kRowYesNo, nullptr, 0},
    {1091, "ECFG", "ecfg", kRowYesNo, nullptr, 0},
    {1080, "DHCP_REL", "dhcpr", kRowYesNo, nullptr, 0},
    {1025, "IPAddr", "ip", kRowAddress, nullptr, 0},
    {1026, "Router", "route", kRowAddress, nullptr, 0},
    {1027, "Subnet", "subn", kRowAddress, nullptr, 0},
    {1033, "TFTPSrvr1", "tftp1", kRowNeedsAltTftp, nullptr, 0},
    {1034, "TFTPSrvr2", "tftp2", 0, nullptr, 0},
    {1028, "DNS1", "dns1", kRowNeedsAltDns, nullptr, 0},
    {1029, "DNS2", "dns2", kRowNeedsAltDns, nullptr, 0},
    {1030, "ldsvr", nullptr, kRowNeedsAltDns, nullptr, 0},
    {1089, "QDP", "qdp", kRowYesNo, nullptr, 0},
    {1, "MAC", nullptr, kRowReadOnly, nullptr, 0},
    {1046, "OperSID", nullptr, kRowReadOnly, nullptr, 0},
    {1081, "DhcpSvr", nullptr, kRowReadOnly, nullptr, 0},
    {1082, "Domain", "domain", kRowText8, nullptr, 0},
    {1123, "handsetmode", nullptr, kRowReadOnly, nullptr, 0},
};
// The fixed counts keep each table and its text array the same length.
static_assert(std::size(networkRows) == 20);

VarRow usbRows[] = {
    {1061, "USBDHCP", "usbdhcp", kRowYesNo, nullptr, 0},
    {1062, "USBIP", "usbip", kRowAddress, nullptr, 0},
    {1063, "USBMASK", "usbmask", kRowAddress, nullptr, 0},
};
static_assert(std::size(usbRows) == 3);

// The WEP keys' and the pass phrase's flags and lengths are set when they
// are edited.
VarRow wlanRows[] = {
    {1052, "WLANNAME", "wlanname", kRowText8, nullptr, 0},
    {1053, "WLANSSID", "wlanssid", kRowText8, nullptr, 0},
    {1054, "KEYSTR1", "wepkey1", 0, nullptr, 0},
    {1055, "KEYSTR2", "wepkey2", 0, nullptr, 0},
    {1056, "KEYSTR3", "wepkey3", 0, nullptr, 0},
    {1057, "KEYSTR4", "wepkey4", 0, nullptr, 0},
    {1058, "WEPUSER", "wepuser", kRowText8, nullptr, 32},
    {1059, "WEPPASS", "weppass", kRowText8 | kRowMasked, nullptr, 32},
    {1060, "WEPPHRASE", "wepphrase", kRowText8 | kRowMasked, nullptr, 63},
};
static_assert(std::size(wlanRows) == 9);

// One kRowText buffer per row; a row's buffer has the same index as the row.
char networkText[std::size(networkRows)][kRowText];
char usbText[std::size(usbRows)][kRowText];
char wlanText[std::size(wlanRows)][kRowText];

// Taking both arrays by reference with the same N makes a size mismatch a compile error. Each call
// also empties every text.
template <size_t N>
void attach(VarRow (&rows)[N], char (&texts)[N][kRowText]) {
    for (size_t i = 0; i < N; ++i) {
        texts[i][0] = '\0';
        rows[i].value = texts[i];
    }
}

}  // namespace

// The tables point at the row arrays, so a row found through a table is the same object that
// attach updates.
VarTable networkTable{networkRows, int(std::size(networkRows))};
VarTable usbTable{usbRows, int(std::size(usbRows))};
VarTable wlanTable{wlanRows, int(std::size(wlanRows))};

// Until this runs, every row's value is null. Calling it again empties all texts.
void allocateRows() {
    attach(networkRows, networkText);
    attach(usbRows, usbText);
    attach(wlanRows, wlanText);
}

VarRow* findRow(const VarTable& table, const char* name) {
    // Rows are matched by exact name and the first match wins. A name not in the table gives
    // nullptr. Every row in these tables has a non-null name.
    for (int i = 0; i < table.count; ++i)
        if (std::strcmp(table.rows[i].name, name) == 0) return &table.rows[i];
    return nullptr;
}

}  // namespace settings
