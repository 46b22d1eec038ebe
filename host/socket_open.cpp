// Host sockets: listeners, outgoing connections and the name lookups they
// wait for, and each frame's socket work.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/cpu_budget.h"
#include "base/pbuffer.h"
#include "machine/process.h"
#include "lang/lua_api.h"
#include "host/socket_parts.h"
#include "host/sockets.h"

// A host socket that programs the workstation starts never inherit.
static int new_host_socket(int family, int type, int protocol) {
  int fd = socket(family, type, protocol);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void set_socket_fd_options(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // refused by UDP sockets
  // Address reuse lets a listener bind again past a closed connection's
  // waiting time. A datagram socket is left without it: there it would let a
  // second listener bind a port already in use and take its datagrams.
  int type = 0;
  socklen_t type_len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_STREAM)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

// The address text and port of a sender.
static void peer_name(const sockaddr_storage &from, char *text, size_t cap, uint32_t *port) {
  text[0] = 0;
  *port = 0;
  if (from.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&from);
    inet_ntop(AF_INET6, &a->sin6_addr, text, (socklen_t)cap);
    *port = ntohs(a->sin6_port);
  } else if (from.ss_family == AF_INET) {
    const auto *a = reinterpret_cast<const sockaddr_in *>(&from);
    inet_ntop(AF_INET, &a->sin_addr, text, (socklen_t)cap);
    *port = ntohs(a->sin_port);
  }
}

int create_listener(lua_State *L, socket_kind kind, int32_t port) {
  socket_record *s = add_socket(kind, "*", port);
  if (!s) return push_socket_error(L, "too many sockets");
  s->state = SOCKET_LISTENING;
  uint32_t id = s->id;
  int fd = new_host_socket(AF_INET6, kind == SOCKET_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) {
    int e = errno;
    delete_socket_by_id(id);
    errno = e;
    return push_socket_error(L, nullptr);
  }
  set_socket_fd_options(fd);
  int zero = 0;  // IPv4 peers too, whatever the host's default
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons((uint16_t)port);
  any.sin6_addr = in6addr_any;
  if (kind == SOCKET_UDP) {
    memcpy(&s->peer, &any, sizeof any);
    s->peer_len = sizeof any;
  }
  const char *failure = nullptr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
    failure = "could not bind to port";
  else if (kind == SOCKET_TCP && listen(fd, 64) != 0)
    failure = "could not listen()";
  if (failure) {
    close(fd);
    delete_socket_by_id(id);
    if (kind == SOCKET_TCP) return push_socket_error(L, failure);
    printf("** bind failed\n");
    return 0;
  }
  s->fd = fd;
  lua_pushinteger(L, id);
  return 1;
}

// A host name being looked up on a worker thread for an outgoing socket. The
// worker writes rc and results, then sets done (release); the main thread
// reads them once it has read done (acquire), and frees the results.
struct socket_lookup {
  uint32_t socket_id;
  int64_t family;  // of the process that asked (proc::family_id)
  std::string name, service;
  int socktype;
  int rc = 0;
  addrinfo *results = nullptr;
  std::atomic<bool> done{false};
  // Whoever lets go last (a reset may drop a lookup whose worker runs on)
  // frees the results.
  ~socket_lookup() {
    if (results) freeaddrinfo(results);
  }
};

// Lookups that count against the pool: those whose socket is still open and
// waiting for them; of one family only, or of all when family is null. For
// a sandboxed family every one counts until the frame's socket work has
// collected it, so closing the sockets and asking again keeps no more
// workers busy than one share.
static size_t lookups_counted(const int64_t *family, bool sandboxed = false) {
  size_t n = 0;
  for (const std::shared_ptr<socket_lookup> &l : sock.lookups) {
    const socket_record *s = get_socket_for_id(l->socket_id);
    if (family && l->family != *family) continue;
    if ((s && s->resolving) || (family && sandboxed)) n++;
  }
  return n;
}

// Connects a new non-blocking socket to the first of the results that does
// not fail at once (for UDP, connecting only fixes the peer): its descriptor,
// or SOCKET_NO_FD. A connection in progress counts as made; its outcome
// shows in the first read or write.
static int connect_first(const addrinfo *results, socket_record *s) {
  for (const addrinfo *ai = results; ai; ai = ai->ai_next) {
    int fd = new_host_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    set_socket_fd_options(fd);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS || errno == EAGAIN) {
      if (s->kind == SOCKET_UDP && ai->ai_addrlen <= sizeof s->peer) {
        memcpy(&s->peer, ai->ai_addr, ai->ai_addrlen);
        s->peer_len = ai->ai_addrlen;
      }
      return fd;
    }
    close(fd);
  }
  return SOCKET_NO_FD;
}

// Per frame: connects the sockets whose names have been looked up. A socket
// whose name could not be found, or none of whose addresses connects, stays
// without a descriptor ("invalid").
static void finish_lookups() {
  size_t kept = 0;
  for (size_t i = 0; i < sock.lookups.size(); i++) {
    std::shared_ptr<socket_lookup> l = sock.lookups[i];
    if (!l->done.load(std::memory_order_acquire)) {
      sock.lookups[kept++] = l;
      continue;
    }
    socket_record *s = get_socket_for_id(l->socket_id);
    if (s && s->resolving) {
      s->resolving = 0;
      if (l->rc == 0) s->fd = connect_first(l->results, s);
    }
    if (l->results) freeaddrinfo(l->results);
    l->results = nullptr;
  }
  sock.lookups.resize(kept);
}

// An outgoing socket. A numeric address connects at once, without waiting
// for the peer's answer; a host name is looked up on a worker thread, and
// until that ends the socket is ready with nothing to read or write (errno
// 35). A numeric address that no socket can be made for returns nothing.
int create_outgoing(lua_State *L, socket_kind kind, const char *address, int32_t port) {
  addrinfo hints{};
  hints.ai_socktype = kind == SOCKET_TCP ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo *results = nullptr;
  int rc = getaddrinfo(address, service, &hints, &results);
  if (rc != 0 && rc != EAI_NONAME)
    return push_socket_error(L, rc == EAI_SYSTEM ? nullptr : gai_strerror(rc));
  if (rc == EAI_NONAME) {
    spend_cpu(SOCKET_LOOKUP_CYCLES);
    int64_t family = get_cproc_family();
    if (lookups_counted(nullptr) >= SOCKET_LOOKUPS_MAX ||
        lookups_counted(&family, cproc_sandboxed()) >= SOCKET_LOOKUPS_PROCESS_SHARE ||
        sock.lookups.size() >= SOCKET_LOOKUP_WORKERS_MAX)
      return push_socket_error(L, "too many name lookups");
  }
  socket_record *s = add_socket(kind, address, port);
  if (!s) {
    if (results) freeaddrinfo(results);
    return push_socket_error(L, "too many sockets");
  }
  if (rc == 0) {
    s->fd = connect_first(results, s);
    freeaddrinfo(results);
    if (s->fd == SOCKET_NO_FD) {
      delete_socket_by_id(s->id);
      return 0;
    }
    lua_pushinteger(L, s->id);
    return 1;
  }
  auto l = std::make_shared<socket_lookup>();
  l->socket_id = s->id;
  l->family = s->family;
  l->name = address;
  l->service = service;
  l->socktype = hints.ai_socktype;
  s->resolving = 1;
  try {
    std::thread([l] {
      addrinfo h{};
      h.ai_socktype = l->socktype;
      h.ai_flags = AI_NUMERICSERV;
      l->rc = getaddrinfo(l->name.c_str(), l->service.c_str(), &h, &l->results);
      l->done.store(true, std::memory_order_release);
    }).detach();
  } catch (const std::system_error &) {
    s->resolving = 0;  // no thread to be had: the socket stays without a descriptor
    lua_pushinteger(L, s->id);
    return 1;
  }
  sock.lookups.push_back(l);
  lua_pushinteger(L, s->id);
  return 1;
}

// ---- per frame -----------------------------------------------------------------

void update_all_sockets() {
  static uint8_t datagram[65535];
  finish_lookups();
  if (!config.network_access) return;  // datagrams wait in the host's buffers
  for (int32_t i = 0; i < sock.sockets; i++) {
    const socket_record &s = sock.sockdat[i];
    if (s.kind != SOCKET_UDP || s.state != SOCKET_LISTENING || s.fd == SOCKET_NO_FD) continue;
    for (int32_t n = 0; n < SOCKET_DRAIN_MAX; n++) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t got = recvfrom(s.fd, datagram, sizeof datagram, 0,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
      if (got < 0) break;
      char text[INET6_ADDRSTRLEN];
      uint32_t port;
      peer_name(from, text, sizeof text, &port);
      sockbuf_record *q = get_sockbuf_by_name(s.id, text, port, true, &from, from_len);
      if (!q || q->queue->length + got >= SOCKBUF_LIMIT) continue;  // dropped
      q->queue->cursor = q->queue->length;
      bwrite_uint32((uint32_t)got, q->queue);
      bwrite(datagram, 1, (uint64_t)got, q->queue);
    }
  }
}

void sockets_init() { signal(SIGPIPE, SIG_IGN); }

void sockets_exit() {}
