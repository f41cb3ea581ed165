// cfgfetch: the download daemon.  Started at boot; ends on SIGTERM.
#include "cfgfetch.h"

int main() {
    static cfgfetch::Env env;
    static cfgfetch::Daemon daemon(env);
    cfgfetch::gDaemon = &daemon;
    daemon.start();
    daemon.run();
}
