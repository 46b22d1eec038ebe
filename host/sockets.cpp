// The userland functions of the sockets, and the error numbers they answer.
#include "host/sockets.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/config.h"
#include "base/cpu_budget.h"
#include "base/pbuffer.h"
#include "machine/process.h"
#include "lang/args.h"
#include "lang/lua_api.h"
#include "lang/state_fill.h"
#include "host/socket_parts.h"

const char *const socket_status_names[5] = {"ready", "listening", "closed", "closed by peer",
                                            "disconnected"};

// Shared receive buffer of TCP and outgoing UDP reads.
static uint8_t in_buf[65536];

// ---- error numbers -----------------------------------------------------------

struct errno_pair {
  int host;
  int userland;
};
// The reference host's numbers of the socket errors; identical there, and
// differing from them on other hosts (EAGAIN is 11 on some).
static constexpr errno_pair socket_errno_table[] = {
    {EAGAIN, 35},          {EINPROGRESS, 36},  {EALREADY, 37},     {ENOTSOCK, 38},
    {EDESTADDRREQ, 39},    {EMSGSIZE, 40},     {EPROTOTYPE, 41},   {ENOPROTOOPT, 42},
    {EPROTONOSUPPORT, 43}, {EOPNOTSUPP, 45},   {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},   {ENETDOWN, 50},     {ENETUNREACH, 51},  {ENETRESET, 52},
    {ECONNABORTED, 53},    {ECONNRESET, 54},   {ENOBUFS, 55},      {EISCONN, 56},
    {ENOTCONN, 57},        {ESHUTDOWN, 58},    {ETIMEDOUT, 60},    {ECONNREFUSED, 61},
    {EHOSTDOWN, 64},       {EHOSTUNREACH, 65},
};

int socket_errno_for_userland(int host_errno) {
  for (const errno_pair &p : socket_errno_table)
    if (p.host == host_errno) return p.userland;
  return host_errno;
}

// nil and the message, or nil and "errno %d" for the current errno.
int push_socket_error(lua_State *L, const char *message) {
  lua_pushnil(L);
  if (message)
    lua_pushstring(L, message);
  else
    lua_pushfstring(L, "errno %d", socket_errno_for_userland(errno));
  return 2;
}

// The socket with the id in argument 1 when the current process owns it (any
// socket for the kernel itself); another process's socket is as good as none.
static socket_record *owned_socket_arg(lua_State *L, bool truncate = false) {
  uint32_t id = truncate ? (uint32_t)kvd_truncp(L, 1) : (uint32_t)kvd_intp(L, 1, 0);
  socket_record *s = get_socket_for_id(id);
  if (s && cproc && s->owner != (uint32_t)cproc->id) return nullptr;
  return s;
}

// After a failed read or write: errors that end the connection close the
// descriptor. nil and "errno %d" in every case (EAGAIN, 35, when there was
// nothing to do); nothing when the socket had no descriptor.
static int close_host_socket_on_error(lua_State *L, socket_record &s) {
  int e = errno;
  if (s.fd == SOCKET_NO_FD) return 0;
  if (e == EPIPE || e == ECONNRESET || e == ETIMEDOUT || e == EBADF || e == EHOSTUNREACH)
    close_host_socket(s);
  errno = e;
  return push_socket_error(L, nullptr);
}

static int create_socket(lua_State *L, socket_kind kind) {
  int64_t port = kvd_intp(L, 1, 0);
  const char *address = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  // A port outside 1..65535 would bind or reach a different port.
  if (port <= 0 || port > 65535 || !address) return push_socket_error(L, "bad port or address");
  if (!config.network_access) return push_socket_error(L, "kavelund network is disabled");
  spend_cpu(SOCKET_CREATE_CYCLES);
  if (!room_for_socket()) return push_socket_error(L, "too many sockets");
  if (address[0] == '*' && cproc_sandboxed())
    return push_socket_error(L, "can not create listener while sandboxed");
  if (strcmp(address, "*") == 0) return create_listener(L, kind, (int32_t)port);
  return create_outgoing(L, kind, address, (int32_t)port);
}

// ---- Lua functions -------------------------------------------------------------

static int lua54__create_tcp_socket(lua_State *L) { return create_socket(L, SOCKET_TCP); }
static int lua54__create_udp_socket(lua_State *L) { return create_socket(L, SOCKET_UDP); }

static int lua54__close_socket(lua_State *L) {
  spend_cpu(SOCKET_CALL_CYCLES);
  if (socket_record *s = owned_socket_arg(L, true)) delete_socket_by_id(s->id);
  return 0;
}

// The first datagram of a peer socket's queue; nothing when there is none.
static int read_peer_queue(lua_State *L, const socket_record &s) {
  sockbuf_record *q = get_sockbuf_by_handle(s.sockbuf_handle);
  if (!q || q->queue->length < 4) {
    if (q) bclear(q->queue);
    return 0;
  }
  pbuffer *b = q->queue;
  b->cursor = 0;
  uint32_t n = bread_uint32(b);
  if (n > (uint32_t)b->length - 4) {
    bclear(b);
    return 0;
  }
  lua_pushlstring(L, (const char *)b->data + 4, n);
  spend_cpu(n / SOCKET_BYTES_PER_CYCLE);
  bcrop(b, 4 + (int32_t)n, b->length - 4 - (int32_t)n);
  b->cursor = b->length;  // the next datagram goes after the rest
  return 1;
}

// nil and "errno 35": nothing to read or write yet.
static int push_would_block(lua_State *L) {
  errno = EAGAIN;
  return push_socket_error(L, nullptr);
}

static int lua54__read_socket(lua_State *L) {
  spend_cpu(SOCKET_CALL_CYCLES);
  socket_record *s = owned_socket_arg(L);
  if (!s) return 0;
  if (s->state != SOCKET_READY) return push_socket_error(L, "socket is closed or not ready");
  if (!config.network_access) return 0;
  if (s->kind == SOCKET_UDP && is_udp_peer(*s)) return read_peer_queue(L, *s);
  if (s->resolving) return push_would_block(L);
  if (s->fd == SOCKET_NO_FD) return 0;
  ssize_t got = recv(s->fd, in_buf, sizeof in_buf, 0);
  if (got > 0) {
    spend_cpu(got / SOCKET_BYTES_PER_CYCLE);
    lua_pushlstring(L, (const char *)in_buf, (size_t)got);
    return 1;
  }
  if (got < 0) return close_host_socket_on_error(L, *s);
  if (s->kind == SOCKET_UDP) return 0;  // an empty datagram
  // The peer has closed its side only: ours stays open for a reply.
  s->state = SOCKET_CLOSED_BY_PEER;
  return push_socket_error(L, "connection closed by peer");
}

static int lua54__sock_status(lua_State *L) {
  spend_cpu(SOCKET_CALL_CYCLES);
  socket_record *s = owned_socket_arg(L);
  if (!s) return 0;
  // A connection the peer closed says so, whether or not its side is open.
  if (s->state == SOCKET_CLOSED_BY_PEER)
    lua_pushstring(L, socket_status_names[SOCKET_CLOSED_BY_PEER]);
  else if (s->fd == SOCKET_NO_FD && !s->resolving)
    lua_pushstring(L, "invalid");
  else if (s->state >= 0 && s->state <= SOCKET_DISCONNECTED)
    lua_pushstring(L, socket_status_names[s->state]);
  else
    lua_pushstring(L, "unknown");
  return 1;
}

static int lua54__accept_socket(lua_State *L) {
  spend_cpu(SOCKET_CALL_CYCLES);
  socket_record *listener = owned_socket_arg(L);
  if (!listener) return 0;
  if (!room_for_socket()) return push_socket_error(L, "too many sockets");
  if (listener->state != SOCKET_LISTENING) return push_socket_error(L, "socket is not listening");
  if (listener->fd == SOCKET_NO_FD || !config.network_access) return 0;
  // add_socket may move records: take what is needed first.
  socket_record from = *listener;
  socket_record *s = nullptr;
  if (from.kind == SOCKET_UDP) {
    sockbuf_record *q = nullptr;
    for (int32_t i = 0; i < sock.sockbufs && !q; i++)
      if (sock.sockbuf[i].listener_id == from.id && sock.sockbuf[i].handle == 0)
        q = &sock.sockbuf[i];
    if (!q) return 0;
    spend_cpu(SOCKET_CREATE_CYCLES);
    q->handle = sock.next_sockbuf_handle++;
    s = add_socket(SOCKET_UDP, q->address, (int32_t)q->port);
    s->sockbuf_handle = q->handle;
    s->peer = q->addr;
    s->peer_len = q->addr_len;
    s->fd = from.fd;  // borrowed from the listener
  } else {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = accept(from.fd, reinterpret_cast<sockaddr *>(&peer), &peer_len);
    if (fd < 0) return 0;
    spend_cpu(SOCKET_CREATE_CYCLES);
    s = add_socket(SOCKET_TCP, "[client]", from.port);
    s->fd = fd;
    set_socket_fd_options(fd);
  }
  s->state = SOCKET_READY;
  lua_pushnumber(L, (lua_Number)s->id);
  return 1;
}

static int lua54__write_socket(lua_State *L) {
  spend_cpu(SOCKET_CALL_CYCLES);
  size_t len = 0;
  const char *data = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  if (!data || len == 0) return push_socket_error(L, "no data to send");
  socket_record *s = owned_socket_arg(L);
  if (!s) return 0;
  // A connection closed by the peer may still be written to (a half-close).
  bool open_for_writing =
      s->state == SOCKET_READY || (s->state == SOCKET_CLOSED_BY_PEER && s->kind == SOCKET_TCP);
  if (!open_for_writing) return push_socket_error(L, "socket is closed or not ready");
  if (!config.network_access) return 0;
  if (s->resolving) return push_would_block(L);
  if (s->fd == SOCKET_NO_FD) return 0;
  ssize_t sent;
  if (s->kind == SOCKET_TCP)
    sent = send(s->fd, data, len, MSG_NOSIGNAL);
  else
    sent = sendto(s->fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&s->peer),
                  s->peer_len);
  if (sent < 0) return close_host_socket_on_error(L, *s);
  spend_cpu(sent / SOCKET_BYTES_PER_CYCLE);
  lua_pushinteger(L, sent);
  return 1;
}

void socket_add_public_c_functions(lua_State *L) {
  static const luaL_Reg functions[] = {
      {"_create_tcp_socket", lua54__create_tcp_socket},
      {"_create_udp_socket", lua54__create_udp_socket},
      {"_close_socket", lua54__close_socket},
      {"_read_socket", lua54__read_socket},
      {"_sock_status", lua54__sock_status},
      {"_accept_socket", lua54__accept_socket},
      {"_write_socket", lua54__write_socket},
  };
  static_assert(std::size(functions) == socket_public_function_count);
  lua_pushglobaltable(L);
  for (const luaL_Reg &f : functions) lang_set_function(L, f.name, f.func);
  lua_pop(L, 1);
}
