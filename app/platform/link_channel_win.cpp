#include "link_channel.h"

#include "pipe_peer_win.h"

QString linkChannelName() {
    // Pipe names are one namespace for every user of the machine; the pipe's
    // access list and the peer checks keep them apart, the name keeps one
    // user's instance from colliding with another's.
    const std::wstring sid = currentUserSid();
    return sid.empty() ? QString() : QStringLiteral("kalvor-links-") + QString::fromStdWString(sid);
}

bool linkPeerIsThisUser(qintptr socketDescriptor, LinkPeer peer) {
    return pipePeerRunsAsCurrentUser(reinterpret_cast<void*>(socketDescriptor), peer == LinkPeer::Server);
}
