/*
 * Accepts TCP connections in the background and queues them until a task asks for one. The reactor
 * callback OnRequest resumes the server task, which accepts the connection and queues it under
 * lock_; AcceptConnection sleeps on the queue head until it can take a node. Clearing mark_ tells
 * both sides to stop, so they test it again after waking. A reference count keeps the object alive
 * until its creator, the server task and the waiting acceptors have let go. Live listeners are
 * also linked on server_master_list, so a pointer can be looked up before it is used.
 */
#include "host/tcp_listener.h"

#include "host/tcp_endpoint.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kListenerLockNumber = 0;
constexpr int kServerTaskPriority = 4;
// Requests the system holds until the listener looks at them; those that
// find the listen queue full are then reset at once.
constexpr int kSystemBacklog = 16;

struct master_node {
  CServerMaster* listener;
  master_node* next;
};
master_node* server_master_list = nullptr;

void link_listener(CServerMaster* listener) {
  auto* node = static_cast<master_node*>(d_alloc(sizeof(master_node)));
  node->listener = listener;
  node->next = server_master_list;
  server_master_list = node;
}

// Walks the links rather than the nodes, so removing the head needs no special case. A listener
// that is not on the list is a panic, which is why Destroy must run just once per listener.
void unlink_listener(CServerMaster* listener) {
  for (master_node** link = &server_master_list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->listener == listener) {
      master_node* node = *link;
      *link = node->next;
      d_f_ree(node);
      return;
    }
  }
  er_panic("ServerMasterList is invalid");
}

// Binds to the first port of the range not in use: 0 or the error of the
// last bind.
int bind_in_range(TcpEndpoint* endpoint, int first_port, int range, int* bound, std::uint32_t local_ip) {
  // Port 8000 with range 10 tries 8000 to 8009; 65530 with range 10 would end at 65539 and is cut
  // to 65535. If first_port is above 65535 the loop never runs and U_EINVAL is returned.
  int last = range > 0 ? first_port + range - 1 : 65535;
  if (last > 65535) last = 65535;
  int failure = U_EINVAL;
  for (int port = first_port; port <= last; ++port) {
    failure = endpoint->Bind(static_cast<std::uint16_t>(port), kSystemBacklog, local_ip);
    if (failure == 0) {
      *bound = port;
      return 0;
    }
    // Only a port in use is worth another try; a different error ends the search.
    if (failure != EADDRINUSE) return failure;
  }
  return failure;
}

}  // namespace

CServerMaster* CServerMaster::Create(int* port_out, int first_port, int range, std::uint32_t local_ip) {
  int failure = 0;
  TcpEndpoint* endpoint = TcpEndpoint::Open(&failure);
  if (endpoint == nullptr) {
    std::fprintf(stderr, "***Error -  TCP/IP may not be installed. (ID : %d)\n", failure);
    return nullptr;
  }
  int port = 0;
  if (bind_in_range(endpoint, first_port, range, &port, local_ip) != 0) {
    delete endpoint;
    return nullptr;
  }
  CServerMaster* listener = CreateOver(endpoint);
  listener->port_ = static_cast<std::uint16_t>(port);
  *port_out = port;
  return listener;
}

CServerMaster* CServerMaster::CreateOver(TcpEndpoint* listening) {
  auto* listener = new CServerMaster();
  i_new_lock(&listener->lock_, kListenerLockNumber);
  listener->endpoint_ = listening;
  listener->port_ = 0;
  listener->mark_ = kValidMark;
  listener->AddRef();  // the server task's
  create_task(ServerTaskEntry, listener, kServerTaskPriority, "Server_Task");
  link_listener(listener);
  return listener;
}

// Destroy has already deleted the endpoint and emptied the queue, since the creator's reference is
// dropped only there.
CServerMaster::~CServerMaster() { close_lock(lock_); }

// The listener may be gone on return, so callers make this their last use of it.
void CServerMaster::Release() {
  if (--references_ == 0) delete this;
}

void CServerMaster::ServerTaskEntry(void* self) { static_cast<CServerMaster*>(self)->ServeRequests(); }

// The server task: waits until a request arrives while the listen queue
// has room, then takes it onto a new endpoint.
void CServerMaster::ServeRequests() {
  server_task_ = get_tid();
  while (IsValid()) {
    // The flag and the resume setup come before the watch, because OnRequest may fire as soon as
    // watching starts and ignores a request while the flag is false.
    server_waiting_ = true;
    server_task_->SetupAsynchronousResume();
    endpoint_->WatchRequests(OnRequest, this);
    server_task_->SuspendUntilAsyncResume();
    server_waiting_ = false;
    if (!IsValid()) break;
    TakeRequest();
  }
  server_task_ = nullptr;
  Release();
}

// On the reactor, when a connection request waits.
void CServerMaster::OnRequest(void* self) {
  auto* listener = static_cast<CServerMaster*>(self);
  // With a queue of 1, a second request arriving while one connection still waits is rejected
  // here, and the watch stays on for the next.
  if (listener->pending_count_ >= kListenQueue) {
    listener->endpoint_->RejectRequest();
    return;
  }
  if (!listener->server_waiting_) return;
  listener->server_waiting_ = false;
  // The server task takes this request; further ones wait in the system
  // until it watches again.
  listener->endpoint_->StopWatchingRequests();
  LThread::ThreadAsynchronousResume(listener->server_task_);
}

void CServerMaster::TakeRequest() {
  i_lock_task(lock_);
  // Destroy may have run while this task waited for the lock, leaving endpoint_ null.
  if (IsValid()) {
    TcpEndpoint* accepted = nullptr;
    int failure = endpoint_->AcceptRequest(&accepted);
    if (failure == 0) {
      auto* node = static_cast<Pending*>(d_alloc(sizeof(Pending)));
      node->endpoint = accepted;
      node->next = nullptr;
      if (pending_tail_ != nullptr) {
        pending_tail_->next = node;
      } else {
        pending_head_ = node;
      }
      pending_tail_ = node;
      ++pending_count_;
      wakeup_task(&pending_head_);
    } else if (failure != U_EWOULDBLOCK && failure != ECONNABORTED) {
      // (A request that vanished before it was taken is no failure.)
      std::fprintf(stderr, "# Error - Couldn't accept connection.(ID : %d)\n", failure);
    }
  }
  i_unlock_task(lock_, "Server_Task");
}

TcpEndpoint* CServerMaster::AcceptConnection() {
  if (!IsValid()) return nullptr;
  // Taken before the first wait, so that a Destroy in the meantime cannot free the lock and queue
  // head this task still uses.
  AddRef();
  i_lock_task(lock_);
  // The sleep returns without the lock, hence the relock. The test is repeated because another
  // acceptor may have emptied the queue first.
  while (pending_head_ == nullptr && IsValid()) {
    i_sleep_task(&pending_head_, lock_);
    i_lock_task(lock_);
  }
  TcpEndpoint* endpoint = nullptr;
  if (IsValid()) {
    Pending* node = pending_head_;
    pending_head_ = node->next;
    if (pending_head_ == nullptr) pending_tail_ = nullptr;
    --pending_count_;
    endpoint = node->endpoint;
    d_f_ree(node);
  }
  i_unlock_task(lock_, "AcceptConnection");
  Release();
  return endpoint;
}

void CServerMaster::Destroy() {
  i_lock_task(lock_);
  mark_ = 0;
  while (Pending* node = pending_head_) {
    pending_head_ = node->next;
    delete node->endpoint;
    d_f_ree(node);
  }
  pending_tail_ = nullptr;
  pending_count_ = 0;
  endpoint_->StopWatchingRequests();
  delete endpoint_;
  endpoint_ = nullptr;
  wakeup_task(&pending_head_);
  // If OnRequest has already cleared the flag, its own resume is under way and a second one must
  // not be sent.
  if (server_task_ != nullptr && server_waiting_) LThread::ThreadAsynchronousResume(server_task_);
  i_unlock_task(lock_, "~CServerMaster");
  unlink_listener(this);
  Release();
}

namespace {

// Compares addresses without reading through the argument, so a pointer to a freed listener can be
// passed.
bool listed(const CServerMaster* listener) {
  for (master_node* node = server_master_list; node != nullptr; node = node->next) {
    if (node->listener == listener) return true;
  }
  return false;
}

}  // namespace

TcpEndpoint* accept_on_listener(CServerMaster* listener) {
  return listed(listener) ? listener->AcceptConnection() : nullptr;
}

// A listener already destroyed at quit may still be named by its accept
// stream, whose close then finds nothing to do.
void destroy_server_master(CServerMaster* listener) {
  if (listed(listener)) listener->Destroy();
}

// Ends because each Destroy unlinks the current head.
void DeleteAllServerMaster() {
  while (server_master_list != nullptr) server_master_list->listener->Destroy();
}

int server_master_count() {
  int count = 0;
  for (master_node* node = server_master_list; node != nullptr; node = node->next) ++count;
  return count;
}
