/* The configuration datagrams from the adapter library (in supplicant mode)
 * to the WLAN security daemon: one datagram from SUPP_CLIENT_PATH to
 * SUPP_SERVER_PATH, a little-endian uint32 code and the payload the driver
 * would have received.  No reply is ever sent. */
#ifndef TIWLAN_SUPP_CONFIG_H
#define TIWLAN_SUPP_CONFIG_H

#define SUPP_CLIENT_PATH "/var/run/echo_client"
#define SUPP_SERVER_PATH "/var/run/echo_server"
#define SUPP_MAX_DATAGRAM 4096

enum {
    SUPP_CFG_SSID = 0x222014,            /* uint32 length (0..32), 32 SSID bytes */
    SUPP_CFG_NETWORK_MODE = 0x222034,    /* uint32: 0 ad hoc, 1 infrastructure */
    SUPP_CFG_AUTH_MODE = 0x222040,       /* uint32 */
    SUPP_CFG_WEP_KEY = 0x223404,         /* 44-byte key record */
    SUPP_CFG_ENCRYPTION = 0x223410,      /* uint32: 0 WEP, 1 none, 4 TKIP, 6 AES */
    SUPP_CFG_START = 0x223458,           /* interface name text */
    SUPP_CFG_STOP = 0x22345c,            /* none */
    SUPP_CFG_PASSPHRASE = 0x223460,      /* text */
    SUPP_CFG_EAP_TYPE = 0x223464,        /* uint32 */
    SUPP_CFG_USER_NAME = 0x223468,       /* text */
    SUPP_CFG_PASSWORD = 0x22346c,        /* text */
    SUPP_CFG_CERT_HASH = 0x223470,       /* flag byte, 3 bytes, 20-byte SHA-1 */
    SUPP_CFG_KEY_TYPE = 0x223488,        /* uint32 */
    SUPP_CFG_WVX_CONFIG = 0x22348c,      /* uint32 */
    SUPP_CFG_WVX_NETWORK_EAP = 0x223494, /* uint32 */
    SUPP_CFG_CERT_FILE = 0x22349c,       /* flag byte, 3 bytes, file name text */
    SUPP_CFG_DRIVER_OPTION = 0x2234ac    /* uint32 */
};

#endif /* TIWLAN_SUPP_CONFIG_H */
