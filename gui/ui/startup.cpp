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
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "font/btfntdrv.h"
#include "handset/cfgstore.h"
#include "handset/cxx/io.h"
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

// Only root's own regular file, under one name, is trusted in /var/tmp (open
// to every user): one another user left there, or a link to root's file, is
// not.
bool rootsOwnFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

// What sits at a name, for the log: "a pipe of uid 65534".
std::string whatIsThere(const struct stat& st) {
    const char* kind = S_ISREG(st.st_mode)    ? "a file"
                       : S_ISLNK(st.st_mode)  ? "a link"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    std::string text = std::string(kind) + " of uid " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode) && st.st_nlink != 1)
        text += " with " + std::to_string(st.st_nlink) + " names";
    return text;
}

constexpr const char* kGuiStartPath = "/var/tmp/guistart";

}  // namespace

void noteStartTime() {
    // Only root's own file is written to, never through a link, and a pipe
    // left at the name holds nothing up.
    struct stat st {};
    if (fstatat(AT_FDCWD, kGuiStartPath, &st, AT_SYMLINK_NOFOLLOW) == 0 && !rootsOwnFile(st)) {
        syslog(LOG_WARNING, "Start not noted in %s: %s\n", kGuiStartPath, whatIsThere(st).c_str());
        return;
    }
    UniqueFd file(open(kGuiStartPath,
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (file.get() < 0 || fstat(file.get(), &st) != 0) {
        syslog(LOG_ERR, "Start not noted in %s: %m\n", kGuiStartPath);
        return;
    }
    if (!rootsOwnFile(st)) {  // made by another user since it was judged
        syslog(LOG_WARNING, "Start not noted in %s: %s\n", kGuiStartPath, whatIsThere(st).c_str());
        return;
    }
    // One line as date(1) writes it.
    const time_t now = time(nullptr);
    struct tm local {};
    char line[80];
    const size_t length = localtime_r(&now, &local) != nullptr
                              ? strftime(line, sizeof line, "%a %b %e %H:%M:%S %Z %Y\n", &local)
                              : 0;
    if (length == 0 ||
        handset::cxx::writeFull(file.get(), line, length) != static_cast<ssize_t>(length))
        syslog(LOG_ERR, "Start not noted in %s: %m\n", kGuiStartPath);
}

bool bootMarkerPresent(const char* path) {
    // Judged by its status, never opened: a pipe left at the name would hold
    // the start-up for good, a link would lead anywhere.
    struct stat st {};
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) syslog(LOG_ERR, "Boot marker %s ignored: %m\n", path);
        return false;
    }
    if (rootsOwnFile(st)) return true;
    syslog(LOG_WARNING, "Boot marker %s ignored: %s\n", path, whatIsThere(st).c_str());
    return false;
}

bool makeBootMarker(const char* path) {
    struct stat st {};
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && rootsOwnFile(st)) return true;
    // Whatever else is at the name goes, and the marker is made afresh:
    // nothing another user left there is opened or followed.
    if (unlink(path) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "Boot marker %s not made: cannot remove what is there: %m\n", path);
        return false;
    }
    UniqueFd made(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (made.get() < 0) {
        syslog(LOG_ERR, "Boot marker %s not made: %m\n", path);
        return false;
    }
    return true;
}

void setGuiLogMask() {
    SyslogSettings settings{};
    if (getSyslogSettings(&settings) != 1) return;
    const int level = settings.moduleLevels[SYSLOG_MODULE_GUI];
    setlogmask(level >= 31 ? -1 : static_cast<int>((1u << (level + 1)) - 1));
}

GuiLoop chooseBootMode() {
    if (bootMarkerPresent(kGuiStatPath)) return GuiLoop::record;
    if (bootMarkerPresent(kChgStatPath)) return GuiLoop::charging;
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
    // Before any thread exists (the event hub's comes next), so the signal
    // thread is the only one that takes them.
    blockGuiSignals();
    openlog("GUI", LOG_CONS | LOG_NDELAY | LOG_PERROR, 0);
    setGuiLogMask();
    noteStartTime();  // only a note for whoever reads it: start-up goes on regardless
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
