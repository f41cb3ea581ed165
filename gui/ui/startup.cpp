// Start-up of the gui process, in the handset's order: log, tell init, the
// event hub, the device name, the font, settings, the keypad, the frame
// buffer, then the boot mode that decides which record loop starts first.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "font/btfntdrv.h"
#include "handset/cfgstore.h"
#include "handset/cxx/unique_fd.h"
#include "handset/device.h"
#include "handset/evhub.h"
#include "handset/initclient.h"
#include "handset/initsignal.h"
#include "handset/oshelpers.h"
#include "handset/shmarea.h"
#include "handset/sysinfo.h"
#include "keypad/keypad.h"
#include "modules.h"
#include "platform_ioctl.h"
#include "settings/settings_cache.h"
#include "shell.h"

using handset::cxx::UniqueFd;

std::atomic<bool> inChargingMode{false};
uint8_t* statsBlock = nullptr;
int batteryOffset = 0;

namespace {

constexpr int kGuiEventMask = 125;  // AC adapter, charging, USB, docking, headset, settings
constexpr unsigned long kCookieBootMode = 0x1000;
int msClockBase = 0;

// Milliseconds of the wall clock, as ftime gives them (wrapping like an int).
int wallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int>(static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000));
}

void appTask() {
    startSignalThread();
    startThread("keypad", keypad_report);
    openFrameBuffer();
    setUIActiveStatus(1);
    syslog(LOG_INFO, ">> GUI started\n");
    markDisplayStarted();
    msClockBase = wallMs();
}

}  // namespace

void setGuiLogMask() {
    SyslogSettings settings{};
    if (getSyslogSettings(&settings) != 1) return;
    const int level = settings.moduleLevels[SYSLOG_MODULE_GUI];
    setlogmask(level >= 31 ? -1 : static_cast<int>((1u << (level + 1)) - 1));
}

GuiLoop chooseBootMode() {
    if (UniqueFd(open(kGuiStatPath, O_RDONLY | O_CLOEXEC)).get() >= 0) return GuiLoop::record;
    if (UniqueFd(open(kChgStatPath, O_RDONLY | O_CLOEXEC)).get() >= 0) return GuiLoop::charging;
    UniqueFd cookie(open(handset::platformPath("/proc/kvel_cookie"), O_RDONLY | O_CLOEXEC));
    if (cookie.get() < 0) return GuiLoop::record;
    int32_t mode = 0;
    if (handset::platformIoctl(cookie.get(), kCookieBootMode, &mode) >= 0 && mode == 1)
        return GuiLoop::charging;
    return GuiLoop::record;
}

int msSinceStart() {
    return wallMs() - msClockBase;
}

GuiLoop guiStartup() {
    if (system("date >> /var/tmp/guistart") == -1) {
        // Only a note for whoever reads the file; start-up goes on.
    }
    // Before any thread exists (the event hub's comes next), so the signal
    // thread is the only one that takes them.
    blockGuiSignals();
    openlog("GUI", LOG_CONS | LOG_NDELAY | LOG_PERROR, 0);
    setGuiLogMask();
    signalInitProcess(SIGCONT);
    subscribeToEventManager(kGuiEventMask, eventHandler);
    if (getMfgInfoElem(MFG_ELEM_BATTERY_OFFSET, &batteryOffset) != 1)
        syslog(LOG_ERR, "reading battery offset failed\n");
    statsBlock = static_cast<uint8_t*>(calloc(1, kStatsBlockBytes));
    buildDeviceName();
    T2K_Init();
    FontLoadDefault(FONT_DEFAULT_PATH);
    devicePowerCtrl(21, 0);  // vibrator off
    initSettings();
    appTask();
    recordThreadId(kThreadEntry);
    const GuiLoop first = chooseBootMode();
    setFirstLoop(first);
    return first;
}

void ldReboot(int reason) {
    syslog(LOG_ERR, "LD reboot: %d\n", reason);
    exit(1);
}

void removeGuiAreaAndExit() {
    rm_shstruct(GGUIVAR_KEY, GGUIVAR_SIZE, GGUIVAR_KEY, 1, 0);
    exit(0);
}

int readVarLength(const uint8_t*& cursor) {
    int value = *cursor++;
    if (value & 0x80) value = (value & 0x7F) << 8 | *cursor++;
    return value;
}

int guiStartupVersion() {
    return 1;
}

int guiStartupFlags() {
    return 0;
}
