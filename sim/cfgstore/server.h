// cfgstore's socket server: answers the library's messages on
// "/var/cfgstore.sd", saves settings, and announces changes on the event hub.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "handset/cfgstore.h"
#include "store.h"

namespace cfgstore {

struct Options {
    std::string defaultsFile = "/etc/cfgstore/defaults.conf";
    std::string savedFile = "/etc/cfgstore/saved.conf";
    std::string socketPath = CFGSTORE_SOCKET;
};

class Server {
  public:
    explicit Server(Options opts) : opts_(std::move(opts)) {}
    // Creates and fills the block, then listens.  False after logging why.
    bool start();
    // Serves until stopFd (sim::stopSignalFd) is readable; then removes the
    // socket and the block.
    int run(int stopFd);

  private:
    struct Client {
        std::vector<uint8_t> buf;
    };
    bool handle(int fd, const CfgstoreMsg& msg);
    void announce(const std::vector<SectionRef>& changed);
    void save();
    int reset(int kind);
    int importFile(const char* path);
    int exportFile(const char* path);
    void reply(int fd, int status);
    bool readFrom(int fd, Client& c);

    Options opts_;
    Store store_;
    PhoneCfg defaults_{};
    int listenFd_ = -1;
    std::map<int, Client> clients_;
};

}  // namespace cfgstore
