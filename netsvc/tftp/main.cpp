// tftp -s address srcFile dstFile [priority]
#include "tftp.h"

int main(int argc, char** argv) {
    tftp::SocketIo io;
    return tftp::tftpMain(argc, argv, io);
}
