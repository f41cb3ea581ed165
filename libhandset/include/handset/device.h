/* Device control: one request to the power-management chip ("/dev/TPS") or
 * the frame buffer ("/dev/fb0") per call, each opening and closing the device,
 * and the power and battery state kept in the event hub's area GEvhubVar. */
#ifndef HANDSET_DEVICE_H
#define HANDSET_DEVICE_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

#define TPS_DEVICE "/dev/TPS"
#define FB_DEVICE "/dev/fb0"

/* Results of the device wrappers. */
#define DEV_ERR_OPEN (-7)
#define DEV_ERR_REQUEST (-8)
#define DEV_ERR_CLOSE (-9)
#define DEV_ERR_BAD_REQUEST (-10)
#define DEV_ERR_BAD_ID (-11)

/* "/dev/TPS" requests; the argument is four int32 words. */
#define TPS_SET_BOOT_FLAG 16
#define TPS_GET_BOOT_FLAG 17
#define TPS_GPIO_STATUS 18
#define TPS_VIBRATOR 21
#define TPS_LED 22
#define TPS_POWER_LINE_FIRST 23
#define TPS_POWER_LINE_LAST 30
#define TPS_CHARGING_STATUS 40
#define TPS_WLAN_POWER_MODE 41

/* lcmPowerCtrl identifiers. */
#define LCM_MODULE_SWITCH 0x400036
#define LCM_MODULE_SWITCH2 0x100000b1
#define LCM_BRIGHTNESS 0x100000b3

/* Boot environment flag identifiers. */
#define ENV_BOOT_FLAG_SET 0x10000090
#define ENV_BOOT_FLAG_CLEAR 0x10000091
#define ENV_BOOT_FLAG 0x1000009a

/* LED identifiers (any other identifier addresses LED 0). */
#define LED_ID_0 0x2000060
#define LED_ID_1 0x2000061

/* getGPIOStat / setGPIOStat types. */
#define GPIO_CHARGER 0
#define GPIO_USB 1
#define GPIO_DOCK 2
#define GPIO_TYPE3 3

/* One request on the device, opened read-write for it and closed again.
 * Result 0, DEV_ERR_OPEN, DEV_ERR_REQUEST or DEV_ERR_CLOSE. */
HANDSET_API int tps_ioctl(int request, void* argument);
HANDSET_API int fb_ioctl(int request, void* argument);

/* Requests 21 and 23..30 with value in word 0; others DEV_ERR_BAD_REQUEST. */
HANDSET_API int devicePowerCtrl(int request, int value);
/* Request 21 with words {a, b, c, 0}. */
HANDSET_API int vibratorCtrl(int a, int b, int c);
/* Display-module switches (value 0 or 1) and the LCD brightness level;
 * anything else DEV_ERR_BAD_REQUEST without opening the device. */
HANDSET_API int lcmPowerCtrl(int identifier, int value);
/* Boot environment flag: write (ENV_BOOT_FLAG_SET / _CLEAR), read
 * (ENV_BOOT_FLAG -> ENV_BOOT_FLAG_SET or _CLEAR); else DEV_ERR_BAD_ID. */
HANDSET_API int putEnvVariable(int identifier);
HANDSET_API int getEnvVariable(int identifier);
/* Mode 0 off, mode 1 on (offTime 0) or blinking; other modes do nothing. */
HANDSET_API int dm_led_ctrl(int led, int mode, int onTime, int offTime);
/* The charging status word (0 when the request fails). */
HANDSET_API int getChargingStatus(void);
/* Request 41; a negative result is logged. */
HANDSET_API int setWlanPowerMode(int mode);
/* 1 when a charger or AC power is present, else 0. */
HANDSET_API int IsBatteryChargerConeccted(void);

/* Types 0..2 from the GPIO status, type 3 from GEvhubVar; -1 on failure. */
HANDSET_API int getGPIOStat(int type);
/* Stores the value of type 0..3 in GEvhubVar.  Result 0 or -1. */
HANDSET_API int setGPIOStat(int type, int value);
HANDSET_API int setBatteryLevel(int level);
/* The battery level, or -1 when the area cannot be read. */
HANDSET_API int getBatteryLevel(void);

HANDSET_END_DECLS

#endif /* HANDSET_DEVICE_H */
