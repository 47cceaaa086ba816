#pragma once

#include <QString>
#include <QtGlobal>

// Where this user's running instance takes links from later starts, and who
// may talk to it. Another local user must neither receive a link nor keep the
// instance from listening, so the channel lives where only this user can
// create it, and each end checks that the other runs as the same user.

// The local socket's name. On Unix a path in a folder of this user's that
// nobody else can write (the runtime folder, or else a folder of our own in
// the cache location), named by the user id; on Windows a pipe name carrying
// the user's security identifier. Empty when no such place can be had.
QString linkChannelName();

// Which end of a connection the other process is.
enum class LinkPeer { Server, Client };

// Whether the process at the other end of a connected local socket runs as
// this user.
bool linkPeerIsThisUser(qintptr socketDescriptor, LinkPeer peer);
