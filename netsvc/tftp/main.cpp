// tftp -s address srcFile dstFile [priority]
#include "tftp.h"

int main(int argc, char** argv) {
    tftp::Io io;
    return tftp::tftpMain(argc, argv, io);
}
