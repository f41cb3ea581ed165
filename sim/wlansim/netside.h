// The network side of tiwlan0 in the sandbox: tiwlan0 and its veth peer
// stand for the radio link.  The peer end (the access point's side) is up,
// carrying the associated access point's BSSID as its address, only while
// associated, so IP traffic flows only over an association; frames the
// driver is given leave on tiwlan0, and EAPOL frames arriving there become
// driver events.
#pragma once

#include <string>
#include <vector>

#include "handset/cxx/unique_fd.h"
#include "world.h"

namespace wlansim {

class NetSide {
  public:
    NetSide(std::string ifname, std::string peer);
    // Takes tiwlan0's address as the handset's own, brings the peer down
    // and follows the world's associations.
    void connect(World& world);
    // Gives the peer end an access point's BSSID while it is down: an
    // authenticator on it sends from the address it found at its start.
    void setPeerAddress(const Mac& bssid);
    // The packet socket on tiwlan0 (-1 without the interface).
    int frames() const { return frames_.get(); }
    // One frame from tiwlan0 to the world.
    void receive(World& world);
    // Sends the frames the world gave since the last call, in their order.
    // They wait until the process has sent its answers: a frame's receiver
    // (hostapd) may take the CPU the moment the frame reaches it, and the
    // frame's sender waits on its command's answer before it reads again.
    void flush();

  private:
    void setPeer(const AccessPoint* ap);
    int32_t transmit(const tiwlan::Bytes& frame);
    void fromPeer(const tiwlan::Bytes& frame);
    int32_t send(int fd, int ifindex, const tiwlan::Bytes& frame);

    struct Outgoing {
        bool fromPeer;  // the access point's, on the peer end; else the handset's
        tiwlan::Bytes frame;
    };
    std::vector<Outgoing> outgoing_;

    std::string ifname_, peer_;
    int ifindex_ = 0, peerIndex_ = 0;
    handset::cxx::UniqueFd control_, peerControl_, frames_, peerFrames_;
};

}  // namespace wlansim
