// ipmand's own files in "/etc/ipmand": "ipmand.conf" (remote-login services
// and a few flags, read at start-up and on SIGHUP) and "tos.conf" (the
// signalling TOS value), the start-up steps that prepare them and the
// queues, and the listener that would serve the remote-login services.
#pragma once

#include <atomic>

inline constexpr const char* kIpmandConfPath = "/etc/ipmand/ipmand.conf";
inline constexpr const char* kIpmandTosPath = "/etc/ipmand/tos.conf";
inline constexpr int kIpmandPathMax = 255;  // characters of a service program path
inline constexpr int kIpmandMacMax = 12;    // characters of the phone's MAC text

// What "ipmand.conf" switched on.  Reading the file again never clears a
// flag or a path.  Written by readIpmandConf on the main thread; the
// listener only reads it.
struct IpmandConf {
    bool sshEnabled = false;
    bool telnetEnabled = false;
    bool dhcpNoWait = false;   // "nowait" goes to the Ethernet DHCP client
    bool qdpDisabled = false;  // nothing reads it
    char sshPath[kIpmandPathMax + 1] = {};
    char telnetPath[kIpmandPathMax + 1] = {};
    char phoneMac[kIpmandMacMax + 1] = {};  // nothing reads it
};
extern IpmandConf ipmandConf;

// Working directory "/etc", the directory "/etc/ipmand", "ipmand.conf",
// "tos.conf" and the queues ipmand owns.  Ends the process (status: the
// error number) when "/etc" or "/etc/ipmand" cannot be reached.
void ipmandInit();
// Reads "ipmand.conf" and applies its keywords.
void readIpmandConf();

// Listener thread body (no path of the daemon starts it).  Runs while
// either service is enabled and got a socket.
void* ipmandListen(void* unused);
// Starts `program` with the connection on its standard descriptors.
void serveConnection(const char* program, int connection);
extern std::atomic<bool> ipmandListenerRunning;
