// Device control: each wrapper opens the device, issues one request through
// the device seam and closes it again, so no process keeps a descriptor.
#include "handset/device.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "handset/shmarea.h"
#include "platform_ioctl.h"
#include "shmarea_internal.h"

namespace handset {
namespace {

using Words = std::array<int32_t, 4>;

// Opens the node named by platformPath(path), issues one request and always closes the descriptor,
// even after a failed request. A failed request is reported ahead of a failed close, and 0 means
// both worked.
int deviceRequest(const char* path, int request, void* argument) {
    int fd = open(platformPath(path), O_RDWR | O_CLOEXEC);
    if (fd < 0) return DEV_ERR_OPEN;
    // Request numbers are 32-bit commands; keep them from sign-extending.
    int result = platformIoctl(fd, static_cast<unsigned int>(request), argument);
    int closed = close(fd);
    if (result < 0) return DEV_ERR_REQUEST;
    if (closed < 0) return DEV_ERR_CLOSE;
    return 0;
}

// Every TPS request carries the same four-word buffer, so the driver can read inputs from it and
// write results back into it.
int tps(int request, Words& w) {
    return deviceRequest(TPS_DEVICE, request, w.data());
}

// The GPIO status word of request 18, or false when the request failed.
bool gpioStatus(int32_t& status) {
    Words w{};
    if (tps(TPS_GPIO_STATUS, w) != 0) return false;
    status = w[0];
    return true;
}

// Reads one int-kind value at the given offset from the event-hub area. Returns -1 when the area
// cannot be found or the read fails; func and line are handed to evhubArea for its report.
int readEvhubWord(int offset, const char* func, int line) {
    ShmArea area;
    if (!evhubArea(area, func, line)) return -1;
    int32_t value = 0;
    if (getStructVal(area.shmkey, area.size, area.semkey, 1, 0, SHM_KIND_INT, offset, &value) != 0)
        return -1;
    return value;
}

// Returns -1 when the area cannot be found, otherwise whatever setStructVal returns.
int writeEvhubWord(int offset, int32_t value, const char* func, int line) {
    ShmArea area;
    if (!evhubArea(area, func, line)) return -1;
    return setStructVal(area.shmkey, area.size, area.semkey, 1, 0, SHM_KIND_INT, offset, &value);
}

constexpr int kBatteryLevelOffset = 16;

struct LcmSwitch {
    int identifier;
    int offRequest;
    int onRequest;
};
// Each entry pairs an LCM identifier with its framebuffer request for value 0 and its request for
// value 1.
constexpr std::array<LcmSwitch, 2> kLcmSwitches{{
    {LCM_MODULE_SWITCH, 0x360, 0x361},
    {LCM_MODULE_SWITCH2, 0x730, 0x731},
}};
constexpr int kLcmBrightnessRequest = 0x720;

enum LedAction : int32_t { kLedBlink = 1, kLedOff = 2, kLedOn = 3 };

}  // namespace
}  // namespace handset

using namespace handset;

extern "C" int tps_ioctl(int request, void* argument) {
    return deviceRequest(TPS_DEVICE, request, argument);
}

extern "C" int fb_ioctl(int request, void* argument) {
    return deviceRequest(FB_DEVICE, request, argument);
}

// Passes on only the vibrator and requests inside the power-line range. The value goes in the
// first word and the other three words are zero.
extern "C" int devicePowerCtrl(int request, int value) {
    bool powerLine = request >= TPS_POWER_LINE_FIRST && request <= TPS_POWER_LINE_LAST;
    if (request != TPS_VIBRATOR && !powerLine) return DEV_ERR_BAD_REQUEST;
    Words w{value, 0, 0, 0};
    return tps(request, w);
}

extern "C" int vibratorCtrl(int a, int b, int c) {
    Words w{a, b, c, 0};
    return tps(TPS_VIBRATOR, w);
}

// Brightness passes the value through unchecked, the two switches accept only 0 or 1, and any
// other identifier is refused.
extern "C" int lcmPowerCtrl(int identifier, int value) {
    if (identifier == LCM_BRIGHTNESS) {
        int32_t level = value;
        return fb_ioctl(kLcmBrightnessRequest, &level);
    }
    for (const auto& s : kLcmSwitches) {
        if (s.identifier != identifier) continue;
        if (value != 0 && value != 1) return DEV_ERR_BAD_REQUEST;
        int32_t scratch = 0;
        return fb_ioctl(value ? s.onRequest : s.offRequest, &scratch);
    }
    return DEV_ERR_BAD_REQUEST;
}

extern "C" int putEnvVariable(int identifier) {
    if (identifier != ENV_BOOT_FLAG_SET && identifier != ENV_BOOT_FLAG_CLEAR) return DEV_ERR_BAD_ID;
    Words w{identifier == ENV_BOOT_FLAG_SET ? 1 : 0, 0, 0, 0};
    return tps(TPS_SET_BOOT_FLAG, w);
}

// A failed request and a first word other than 0 or 1 both return DEV_ERR_BAD_ID, the same code as
// an unknown identifier.
extern "C" int getEnvVariable(int identifier) {
    if (identifier != ENV_BOOT_FLAG) return DEV_ERR_BAD_ID;
    Words w{};
    if (tps(TPS_GET_BOOT_FLAG, w) != 0) return DEV_ERR_BAD_ID;
    if (w[0] == 1) return ENV_BOOT_FLAG_SET;
    if (w[0] == 0) return ENV_BOOT_FLAG_CLEAR;
    return DEV_ERR_BAD_ID;
}

// Word 0 is 1 for LED_ID_1 and 0 for every other LED, and word 1 is the action. Mode 1 with
// offTime 0 means steady on, while any other offTime makes the LED blink with the given on and off
// times. Modes other than 0 and 1 return 0 without sending a request.
extern "C" int dm_led_ctrl(int led, int mode, int onTime, int offTime) {
    Words w{led == LED_ID_1 ? 1 : 0, 0, 0, 0};
    if (mode == 0) {
        w[1] = kLedOff;
    } else if (mode == 1 && offTime == 0) {
        w[1] = kLedOn;
    } else if (mode == 1) {
        w[1] = kLedBlink;
        w[2] = onTime;
        w[3] = offTime;
    } else {
        return 0;
    }
    return tps(TPS_LED, w);
}

extern "C" int getChargingStatus(void) {
    Words w{};
    return tps(TPS_CHARGING_STATUS, w) == 0 ? w[0] : 0;
}

extern "C" int setWlanPowerMode(int mode) {
    Words w{mode, 0, 0, 0};
    int result = tps(TPS_WLAN_POWER_MODE, w);
    if (result < 0) syslog(LOG_ERR, "Failed to change WLAN Power Mode[%d]\n", result);
    return result;
}

// Logs the low four status bits and returns bit 0; a failed status read gives 0.
extern "C" int IsBatteryChargerConeccted(void) {
    int32_t status;
    if (!gpioStatus(status)) return 0;
    syslog(LOG_INFO, "IsBatteryChargerConeccted :connect stat=%x\n", status & 0xf);
    return status & 1;
}

// GPIO_TYPE3 is read from the event-hub word at offset 12, before the range check. The other types
// decode the GPIO status word. Charger is bit 0. USB gives 3 when bits 0 and 3 are both set and 2
// otherwise, so 0x9 gives 3 and 0x1 gives 2. Any remaining type gives 0 when bits 0 and 2 are both
// set, else 1.
extern "C" int getGPIOStat(int type) {
    if (type == GPIO_TYPE3) return readEvhubWord(12, __func__, __LINE__);
    if (type < GPIO_CHARGER || type > GPIO_TYPE3) return -1;
    int32_t status;
    if (!gpioStatus(status)) return -1;
    switch (type) {
        case GPIO_CHARGER:
            return status & 1;
        case GPIO_USB:
            syslog(LOG_INFO, "**** usb stat: %x ***\n", status & 0xf);
            return (status & 0x9) == 0x9 ? 3 : 2;
        default:
            syslog(LOG_INFO, "**** dock stat: %x ***\n", status & 0xf);
            return (status & 0x5) == 0x5 ? 0 : 1;
    }
}

// Each type writes its own event-hub word at offset 4 * type.
extern "C" int setGPIOStat(int type, int value) {
    if (type < GPIO_CHARGER || type > GPIO_TYPE3) return -1;
    return writeEvhubWord(4 * type, value, __func__, __LINE__);
}

extern "C" int setBatteryLevel(int level) {
    return writeEvhubWord(kBatteryLevelOffset, level, __func__, __LINE__);
}

extern "C" int getBatteryLevel(void) {
    return readEvhubWord(kBatteryLevelOffset, __func__, __LINE__);
}
