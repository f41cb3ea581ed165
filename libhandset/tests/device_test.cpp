// Device control against the device simulator: the exact requests each
// wrapper makes, the answers it reads back, and its error codes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "devsim_process.h"
#include "handset/device.h"
#include "handset/shmarea.h"
#include "testkit.h"

namespace {

using testkit::DevsimProcess;

// The library logs under the program's short name, so expected lines for the library's own
// messages are built from it.
const std::string kSelf = program_invocation_short_name;

// Counts the entries of /proc/self/fd. The dot entries and the directory's own descriptor are in
// every count, so comparing before and after shows only whether a call left a descriptor open.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// sim_ starts a fresh simulator for each test; SetUp stops the test if its socket never appeared.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim_.ready()); }
    DevsimProcess sim_;
};

struct RequestCase {
    const char* what;
    std::function<int()> call;
    const char* logged;  // the simulator's line for the request
};

TEST_F(DeviceTest, WrappersSendTheirExactRequests) {
    // Each logged line shows the request number, the four words sent, the result and the words
    // after the call. devicePowerCtrl(21, 1) reuses the vibrator request with the state as its
    // first word, and 12 * 5 + 60 gives the 120 sent for brightness level 5.
    const RequestCase cases[] = {
        {"vibrator pattern", [] { return vibratorCtrl(5, 6, 7); },
         "/dev/TPS request 21 [5 6 7 0] -> 0 [5 6 7 0]"},
        {"vibrator switch", [] { return devicePowerCtrl(21, 1); },
         "/dev/TPS request 21 [1 0 0 0] -> 0 [1 0 0 0]"},
        {"last power line", [] { return devicePowerCtrl(30, 4); },
         "/dev/TPS request 30 [4 0 0 0] -> 0 [4 0 0 0]"},
        {"LED 1 on drops the times", [] { return dm_led_ctrl(LED_ID_1, 1, 500, 0); },
         "/dev/TPS request 22 [1 3 0 0] -> 0 [1 3 0 0]"},
        {"LED 0 blinks", [] { return dm_led_ctrl(LED_ID_0, 1, 500, 250); },
         "/dev/TPS request 22 [0 1 500 250] -> 0 [0 1 500 250]"},
        {"unknown LED is LED 0, off", [] { return dm_led_ctrl(0x1234, 0, 9, 9); },
         "/dev/TPS request 22 [0 2 0 0] -> 0 [0 2 0 0]"},
        {"boot flag set", [] { return putEnvVariable(ENV_BOOT_FLAG_SET); },
         "/dev/TPS request 16 [1 0 0 0] -> 0 [1 0 0 0]"},
        {"WLAN power mode", [] { return setWlanPowerMode(3); },
         "/dev/TPS request 41 [3 0 0 0] -> 0 [3 0 0 0]"},
        {"module on", [] { return lcmPowerCtrl(LCM_MODULE_SWITCH, 1); },
         "/dev/fb0 request 0x361 [0] -> 0 [0]"},
        {"module off", [] { return lcmPowerCtrl(LCM_MODULE_SWITCH, 0); },
         "/dev/fb0 request 0x360 [0] -> 0 [0]"},
        {"second module on", [] { return lcmPowerCtrl(LCM_MODULE_SWITCH2, 1); },
         "/dev/fb0 request 0x731 [0] -> 0 [0]"},
        {"second module off", [] { return lcmPowerCtrl(LCM_MODULE_SWITCH2, 0); },
         "/dev/fb0 request 0x730 [0] -> 0 [0]"},
        {"brightness 5", [] { return lcmPowerCtrl(LCM_BRIGHTNESS, 12 * 5 + 60); },
         "/dev/fb0 request 0x720 [120] -> 0 [120]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_TRUE(testkit::waitForLogLine(std::string("6 devsim: ") + c.logged));
    }
    // The simulator kept what it was told.
    EXPECT_EQ(DevsimProcess::script("get led1"), "3 0 0");
    EXPECT_EQ(DevsimProcess::script("get led0"), "2 0 0");
    EXPECT_EQ(DevsimProcess::script("get brightness"), "120");
    EXPECT_EQ(DevsimProcess::script("get line30"), "4");
}

TEST_F(DeviceTest, GpioStatusBitsGiveChargerUsbAndDockStates) {
    struct Case {
        const char* status;
        int charger, usb, dock, connected;
    };
    // From these cases: bit 0x1 gives charger 1 and connected 1, 0x8 together with 0x1 gives usb 3
    // while either alone gives 2, and 0x4 gives dock 0. Example: 0x5 = 0x1 | 0x4 gives charger 1,
    // usb 2, dock 0.
    const Case cases[] = {
        {"0x9", 1, 3, 1, 1}, {"0x1", 1, 2, 1, 1}, {"0x5", 1, 2, 0, 1},
        {"0x4", 0, 2, 1, 0}, {"0x8", 0, 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(DevsimProcess::script(std::string("set gpio ") + c.status), "ok");
        EXPECT_EQ(getGPIOStat(GPIO_CHARGER), c.charger);
        EXPECT_EQ(getGPIOStat(GPIO_USB), c.usb);
        EXPECT_EQ(getGPIOStat(GPIO_DOCK), c.dock);
        EXPECT_EQ(IsBatteryChargerConeccted(), c.connected);
    }
    // The library logs the raw status word: 9 from the first case, 5 from the third and 4 from the
    // fourth.
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": **** usb stat: 9 ***"));
    EXPECT_TRUE(testkit::waitForLogLine("6 " + kSelf + ": **** dock stat: 5 ***"));
    EXPECT_TRUE(
        testkit::waitForLogLine("6 " + kSelf + ": IsBatteryChargerConeccted :connect stat=4"));

    // A test scripts the charger the way a user plugs it in.
    ASSERT_EQ(DevsimProcess::script("set gpio 0x4"), "ok");
    // With only 0x4 scripted beforehand, the scripted plug-in makes the charger read as connected
    // while dock stays 0.
    ASSERT_EQ(DevsimProcess::script("charger connected"), "ok");
    EXPECT_EQ(IsBatteryChargerConeccted(), 1);
    EXPECT_EQ(getGPIOStat(GPIO_DOCK), 0);
    ASSERT_EQ(DevsimProcess::script("charger disconnected"), "ok");
    EXPECT_EQ(getGPIOStat(GPIO_CHARGER), 0);
}

TEST_F(DeviceTest, ReadsChargingStatusAndBootFlag) {
    ASSERT_EQ(DevsimProcess::script("set charging 3"), "ok");
    // The charging status comes back as the simulator holds it.
    EXPECT_EQ(getChargingStatus(), 3);

    ASSERT_EQ(putEnvVariable(ENV_BOOT_FLAG_SET), 0);
    EXPECT_EQ(getEnvVariable(ENV_BOOT_FLAG), ENV_BOOT_FLAG_SET);
    ASSERT_EQ(putEnvVariable(ENV_BOOT_FLAG_CLEAR), 0);
    EXPECT_EQ(getEnvVariable(ENV_BOOT_FLAG), ENV_BOOT_FLAG_CLEAR);
    ASSERT_EQ(DevsimProcess::script("set bootflag 7"), "ok");
    // A boot flag value that is neither set nor clear comes back as DEV_ERR_BAD_ID.
    EXPECT_EQ(getEnvVariable(ENV_BOOT_FLAG), DEV_ERR_BAD_ID);
}

TEST_F(DeviceTest, FailedRequestsGiveTheirCodesAndLeaveNoDescriptorOpen) {
    // Each scripted failure makes the named request fail with errno 5.
    for (const char* req : {"17", "18", "40", "41"})
        ASSERT_EQ(DevsimProcess::script(std::string("fail /dev/TPS ") + req + " 5"), "ok");
    ASSERT_EQ(DevsimProcess::script("fail /dev/fb0 0x720 5"), "ok");
    int before = openDescriptors();

    std::array<int32_t, 4> w{};
    // The raw wrapper returns DEV_ERR_REQUEST, while the wrappers built on it turn the same
    // failure into 0 or -1, and getEnvVariable into DEV_ERR_BAD_ID.
    EXPECT_EQ(tps_ioctl(TPS_CHARGING_STATUS, w.data()), DEV_ERR_REQUEST);
    EXPECT_EQ(getChargingStatus(), 0);
    EXPECT_EQ(getGPIOStat(GPIO_USB), -1);
    EXPECT_EQ(IsBatteryChargerConeccted(), 0);
    EXPECT_EQ(getEnvVariable(ENV_BOOT_FLAG), DEV_ERR_BAD_ID);
    EXPECT_EQ(lcmPowerCtrl(LCM_BRIGHTNESS, 72), DEV_ERR_REQUEST);
    EXPECT_EQ(setWlanPowerMode(2), DEV_ERR_REQUEST);
    EXPECT_TRUE(testkit::waitForLogLine("3 " + kSelf + ": Failed to change WLAN Power Mode[-8]"));
    EXPECT_TRUE(testkit::waitForLogLine("6 devsim: /dev/TPS request 41 [2 0 0 0] -> -1 errno 5"));

    // Every failed request closed the device again.
    EXPECT_EQ(openDescriptors(), before);
}

// Without the simulator: what is refused before the device is opened, and
// what an absent device or driver gives.
TEST(DeviceWithoutSimulator, RefusesBadArgumentsWithoutOpeningTheDevice) {
    // With both devices gone, the raw wrappers return DEV_ERR_OPEN.
    unlink(TPS_DEVICE);
    ASSERT_EQ(rename(FB_DEVICE, "/dev/fb0.away"), 0);
    int before = openDescriptors();

    std::array<int32_t, 4> w{};
    EXPECT_EQ(tps_ioctl(TPS_GPIO_STATUS, w.data()), DEV_ERR_OPEN);
    EXPECT_EQ(fb_ioctl(0x720, w.data()), DEV_ERR_OPEN);
    EXPECT_EQ(getGPIOStat(GPIO_CHARGER), -1);
    // Each of these would give DEV_ERR_OPEN had it tried the device.
    EXPECT_EQ(lcmPowerCtrl(LCM_MODULE_SWITCH2, 2), DEV_ERR_BAD_REQUEST);
    EXPECT_EQ(lcmPowerCtrl(0x12345, 1), DEV_ERR_BAD_REQUEST);
    EXPECT_EQ(devicePowerCtrl(22, 1), DEV_ERR_BAD_REQUEST);
    EXPECT_EQ(devicePowerCtrl(31, 1), DEV_ERR_BAD_REQUEST);
    // Each boot flag call refuses the other one's id.
    EXPECT_EQ(putEnvVariable(ENV_BOOT_FLAG), DEV_ERR_BAD_ID);
    EXPECT_EQ(getEnvVariable(ENV_BOOT_FLAG_SET), DEV_ERR_BAD_ID);
    EXPECT_EQ(getGPIOStat(4), -1);
    EXPECT_EQ(getGPIOStat(-1), -1);
    // LED mode 2 returns 0 without opening the device.
    EXPECT_EQ(dm_led_ctrl(LED_ID_0, 2, 100, 100), 0);
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_EQ(rename("/dev/fb0.away", FB_DEVICE), 0);

    // The device is there but no driver answers.
    int fd = open(TPS_DEVICE, O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    // A regular file at the device path opens, but the request on it fails, giving DEV_ERR_REQUEST
    // while still closing the descriptor.
    EXPECT_EQ(tps_ioctl(TPS_GPIO_STATUS, w.data()), DEV_ERR_REQUEST);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(DeviceEvhubArea, KeepsGpioStateAndBatteryLevel) {
    // The event hub has not created its area yet.
    EXPECT_EQ(getGPIOStat(GPIO_TYPE3), -1);
    // With no area, both the getter and the setter return -1.
    EXPECT_EQ(getBatteryLevel(), -1);
    EXPECT_EQ(setBatteryLevel(3), -1);

    ASSERT_EQ(initGEvhubVarStruct(), 1);
    // Types 0 to 3 each have a word; type 4 is refused.
    for (int type = 0; type <= 3; ++type) EXPECT_EQ(setGPIOStat(type, 10 + type), 0);
    EXPECT_EQ(setGPIOStat(4, 1), -1);
    EXPECT_EQ(setBatteryLevel(4), 0);

    EXPECT_EQ(getGPIOStat(GPIO_TYPE3), 13);
    EXPECT_EQ(getBatteryLevel(), 4);
    // The words sit where the event hub's other users read them.
    void* addr = nullptr;
    int semid = -1;
    // Attaching with the library's keys shows words 0 to 3 as the GPIO states and word 4 as the
    // battery level.
    ASSERT_EQ(getStructPointer(ftok("/var/tmp", 'H'), GEVHUBVAR_SIZE, ftok("/var/tmp", 'E'), 1, 0,
                               &addr, &semid),
              0);
    const int32_t* words = static_cast<const int32_t*>(addr);
    EXPECT_EQ((std::array<int32_t, 5>{words[0], words[1], words[2], words[3], words[4]}),
              (std::array<int32_t, 5>{10, 11, 12, 13, 4}));
    releaseStructPointer(0, addr, &semid);
    rmGEvhubVarStruct();
}

}  // namespace
