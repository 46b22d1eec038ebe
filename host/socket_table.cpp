// The sockets' tables: the socket records and the UDP peer queues, packed
// from 0, with what adds, finds and removes them.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/pbuffer.h"
#include "machine/process.h"
#include "host/socket_parts.h"
#include "host/sockets.h"

sockets_record sock;

socket_record *get_socket_for_id(uint32_t id) {
  for (int32_t i = 0; i < sock.sockets; i++)
    if (sock.sockdat[i].id == id) return &sock.sockdat[i];
  return nullptr;
}

sockbuf_record *get_sockbuf_by_handle(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (int32_t i = 0; i < sock.sockbufs; i++)
    if (sock.sockbuf[i].handle == handle) return &sock.sockbuf[i];
  return nullptr;
}

static void remove_sockbuf_at(int32_t index) {
  destroy_buffer(sock.sockbuf[index].queue);
  memmove(&sock.sockbuf[index], &sock.sockbuf[index + 1],
          sizeof(sockbuf_record) * size_t(sock.sockbufs - index - 1));
  sock.sockbufs--;
}

static int32_t unaccepted_sockbufs_of(uint32_t listener_id) {
  int32_t n = 0;
  for (int32_t i = 0; i < sock.sockbufs; i++)
    if (sock.sockbuf[i].listener_id == listener_id && sock.sockbuf[i].handle == 0) n++;
  return n;
}

// Drops the oldest queue of that listener that no socket has accepted (the
// table keeps queues in the order they were made); false when it has none.
static bool drop_oldest_unaccepted(uint32_t listener_id) {
  for (int32_t i = 0; i < sock.sockbufs; i++)
    if (sock.sockbuf[i].listener_id == listener_id && sock.sockbuf[i].handle == 0) {
      remove_sockbuf_at(i);
      return true;
    }
  return false;
}

// Makes room for a new unaccepted queue of that listener: past its own bound
// its oldest goes; in a full table the oldest of the listener holding the
// most unaccepted queues goes, so that no listener keeps the others deaf.
static bool make_room_for_sockbuf(uint32_t listener_id) {
  if (unaccepted_sockbufs_of(listener_id) >= SOCKBUF_UNACCEPTED_MAX)
    drop_oldest_unaccepted(listener_id);
  if (sock.sockbufs < SOCKBUFS_MAX) return true;
  uint32_t greediest = 0;
  int32_t most = 0;
  for (int32_t i = 0; i < sock.sockbufs; i++) {
    int32_t n = unaccepted_sockbufs_of(sock.sockbuf[i].listener_id);
    if (n > most) {
      most = n;
      greediest = sock.sockbuf[i].listener_id;
    }
  }
  return most > 0 && drop_oldest_unaccepted(greediest);
}

// The listener's queue of that peer; made (unaccepted) when create is set and
// room can be made; else null.
sockbuf_record *get_sockbuf_by_name(uint32_t listener_id, const char *address, uint32_t port,
                                    bool create, const sockaddr_storage *addr, socklen_t addr_len) {
  for (int32_t i = 0; i < sock.sockbufs; i++) {
    sockbuf_record &q = sock.sockbuf[i];
    if (q.listener_id == listener_id && q.port == port && strcmp(q.address, address) == 0)
      return &q;
  }
  if (!create || !make_room_for_sockbuf(listener_id)) return nullptr;
  sockbuf_record &q = sock.sockbuf[sock.sockbufs++];
  q = sockbuf_record{};
  snprintf(q.address, sizeof q.address, "%s", address);
  q.addr_len = addr_len <= sizeof q.addr ? addr_len : sizeof q.addr;
  memcpy(&q.addr, addr, q.addr_len);
  q.port = port;
  q.listener_id = listener_id;
  q.queue = create_empty_buffer(512, 'o');
  return &q;
}

// Drops every queue of that listener (every queue for 0).
static void delete_sockbufs_of(uint32_t listener_id) {
  for (int32_t i = sock.sockbufs - 1; i >= 0; i--)
    if (listener_id == 0 || sock.sockbuf[i].listener_id == listener_id) remove_sockbuf_at(i);
}

static void delete_sockbuf_by_handle(uint32_t handle) {
  for (int32_t i = 0; i < sock.sockbufs; i++)
    if (handle != 0 && sock.sockbuf[i].handle == handle) return remove_sockbuf_at(i);
}

static uint32_t current_owner() { return cproc ? (uint32_t)cproc->id : 0; }

// Whether the table has room for one more socket of the current process:
// below SOCKETS_MAX in all and below its family's share.
bool room_for_socket() {
  if (sock.sockets >= SOCKETS_MAX) return false;
  int32_t held = 0;
  int64_t family = get_cproc_family();
  for (int32_t i = 0; i < sock.sockets; i++)
    if (sock.sockdat[i].family == family) held++;
  return held < SOCKETS_PROCESS_SHARE;
}

// A new record owned by the current process with the next id; null when the
// table is full or the process holds its share.
socket_record *add_socket(socket_kind kind, const char *address, int32_t port) {
  if (!room_for_socket()) return nullptr;
  socket_record &s = sock.sockdat[sock.sockets++];
  s = socket_record{};
  s.id = sock.next_socket_id++;
  s.owner = current_owner();
  s.family = get_cproc_family();
  s.kind = kind;
  s.fd = SOCKET_NO_FD;
  s.port = port;
  snprintf(s.address, sizeof s.address, "%s", address);
  return &s;
}

bool is_udp_peer(const socket_record &s) { return s.sockbuf_handle != 0; }

// Closes the socket's own descriptor. A UDP peer socket only lets go of its
// listener's; a listener's descriptor is taken from its peers as well, so
// that none of them can reach a later socket that gets the same number.
void close_host_socket(socket_record &s) {
  if (s.fd == SOCKET_NO_FD) return;
  if (!is_udp_peer(s)) {
    close(s.fd);
    for (int32_t i = 0; i < sock.sockets; i++)
      if (&sock.sockdat[i] != &s && is_udp_peer(sock.sockdat[i]) && sock.sockdat[i].fd == s.fd)
        sock.sockdat[i].fd = SOCKET_NO_FD;
  }
  s.fd = SOCKET_NO_FD;
}

// Closes and removes the record at index, packing the table. A UDP
// listener's peer queues go with it, and a peer socket's own queue with it
// (that peer's later datagrams make a new queue, offered to accept again).
static void remove_socket_at(int32_t index) {
  socket_record &s = sock.sockdat[index];
  bool listener = s.kind == SOCKET_UDP && s.state == SOCKET_LISTENING;
  uint32_t id = s.id, handle = s.sockbuf_handle;
  close_host_socket(s);
  if (listener) delete_sockbufs_of(id);
  delete_sockbuf_by_handle(handle);
  memmove(&sock.sockdat[index], &sock.sockdat[index + 1],
          sizeof(socket_record) * size_t(sock.sockets - index - 1));
  sock.sockets--;
}

void delete_socket_by_id(uint32_t id) {
  for (int32_t i = 0; i < sock.sockets; i++)
    if (sock.sockdat[i].id == id) return remove_socket_at(i);
}

void delete_sockets_by_process(int32_t process_id) {
  for (int32_t i = sock.sockets - 1; i >= 0; i--)
    if (process_id == 0 || sock.sockdat[i].owner == (uint32_t)process_id) remove_socket_at(i);
  if (process_id == 0) delete_sockbufs_of(0);
}

void sockets_reset() {
  delete_sockets_by_process(0);
  // The tables are empty now, and a record is cleared as it is taken: only
  // the counts go back to their start, so a run that opens no socket never
  // touches the tables' megabyte.
  sock.sockets = 0;
  sock.sockbufs = 0;
  sock.next_socket_id = 1;
  sock.next_sockbuf_handle = 1;
  sock.lookups.clear();
}
