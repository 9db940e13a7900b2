#pragma once

/** How a box's OSC travels: as UDP datagrams, or as frames on TCP connections (a listen box is
    then a server taking any number of clients, a send box a client that keeps its connection
    up). A patch file names them "udp" and "tcp". */
enum class BoxTransport
{
    udp,
    tcp
};
