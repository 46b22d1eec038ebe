// What the socket files share: the tables' operations (socket_table.cpp),
// the making of host sockets (socket_open.cpp) and the error answer of the
// userland functions (sockets.cpp). Main thread.
#pragma once

#include <cstdint>

#include "host/sockets.h"

struct lua_State;

// ---- the tables (socket_table.cpp) ----
socket_record *get_socket_for_id(uint32_t id);
sockbuf_record *get_sockbuf_by_handle(uint32_t handle);
// The listener's queue of that peer; made (unaccepted) when create is set and
// room can be made; else null.
sockbuf_record *get_sockbuf_by_name(uint32_t listener_id, const char *address, uint32_t port,
                                    bool create, const sockaddr_storage *addr, socklen_t addr_len);
// Whether the table has room for one more socket of the current process:
// below SOCKETS_MAX in all and below its family's share.
bool room_for_socket();
// A new record owned by the current process with the next id; null when the
// table is full or the process holds its share.
socket_record *add_socket(socket_kind kind, const char *address, int32_t port);
bool is_udp_peer(const socket_record &s);
// Closes the socket's own descriptor (a UDP peer's is its listener's, which
// it only lets go of).
void close_host_socket(socket_record &s);
void delete_socket_by_id(uint32_t id);

// ---- host sockets (socket_open.cpp) ----
// Close-on-exec, non-blocking, no delay, and address reuse for TCP.
void set_socket_fd_options(int fd);
// A listener on every address at port: its id pushed, or the failure.
int create_listener(lua_State *L, socket_kind kind, int32_t port);
// An outgoing socket to address and port: its id pushed, nothing, or the
// failure.
int create_outgoing(lua_State *L, socket_kind kind, const char *address, int32_t port);

// ---- the userland functions (sockets.cpp) ----
// nil and the message, or nil and "errno %d" for the current errno.
int push_socket_error(lua_State *L, const char *message);
