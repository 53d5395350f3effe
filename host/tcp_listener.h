// Listeners: a listening endpoint on the first free port of a range, a
// server task that takes the connection requests, and the queue of
// accepted endpoints that accept loops draw from.
//
// Requests are taken while fewer accepted connections wait than the listen
// queue holds (1); further requests are reset at once instead of queuing
// in the system.
#pragma once

#include <cstdint>

class TcpEndpoint;
struct SEM;
class LThread;

class CServerMaster {
 public:
  static constexpr std::uint32_t kValidMark = 0x4353764d;  // 'CSvM'
  static constexpr int kListenQueue = 1;

  // A listener bound to the first port of [first_port, first_port + range
  // - 1] that is not in use (range <= 0: up to 65535), with its server task
  // started and the listener on server_master_list; the bound port goes
  // through port_out. Null when no endpoint could be made or bound.
  // `local_ip` (host order) names the address to bind; 0 binds any.
  static CServerMaster* Create(int* port_out, int first_port, int range, std::uint32_t local_ip = 0);
  // A listener over an endpoint that already listens (port 0), which it
  // owns from then on.
  static CServerMaster* CreateOver(TcpEndpoint* listening);

  // Waits for the next accepted endpoint and hands it over; null when the
  // listener is no longer valid, also when it is destroyed while waiting.
  TcpEndpoint* AcceptConnection();

  bool IsValid() const { return mark_ == kValidMark; }
  std::uint16_t port() const { return port_; }
  int pending_count() const { return pending_count_; }

  // Clears the mark, wakes the tasks waiting in AcceptConnection (they get
  // null), ends the server task, closes the listening endpoint and the
  // accepted endpoints nobody took, and unlinks the listener. The memory
  // goes when the last task inside the listener has left it.
  void Destroy();

  CServerMaster(const CServerMaster&) = delete;
  CServerMaster& operator=(const CServerMaster&) = delete;

 private:
  struct Pending {
    TcpEndpoint* endpoint;
    Pending* next;
  };

  CServerMaster() = default;
  ~CServerMaster();
  void AddRef() { ++references_; }
  void Release();

  static void ServerTaskEntry(void* self);
  void ServeRequests();
  static void OnRequest(void* self);
  void TakeRequest();

  TcpEndpoint* endpoint_ = nullptr;
  Pending* pending_head_ = nullptr;
  Pending* pending_tail_ = nullptr;
  std::int16_t pending_count_ = 0;
  LThread* server_task_ = nullptr;
  bool server_waiting_ = false;
  SEM* lock_ = nullptr;
  std::uint32_t mark_ = 0;
  std::uint16_t port_ = 0;
  // The creator, the server task and every task inside AcceptConnection.
  int references_ = 1;
};

// AcceptConnection on a listener found a moment ago, which may have been
// destroyed since: null when it is no longer listed.
TcpEndpoint* accept_on_listener(CServerMaster* listener);
// Destroys a listener (the accept stream's close); nothing when it is no
// longer listed (DeleteAllServerMaster came first).
void destroy_server_master(CServerMaster* listener);
// Destroys every listener, newest first (at quit).
void DeleteAllServerMaster();
// Listeners alive now (for tests and diagnostics).
int server_master_count();
