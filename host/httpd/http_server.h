// The local HTTP server through which the viewer shows pages in the user's
// browser. It listens on 127.0.0.1 only, at the first free port of
// 9091 + (program time modulo 809) and the 99 after it.
//
// Each connection gets a small reading task that reads its request within
// 10 seconds (a connection that sends nothing holds no more than its own
// task); the requests read are then answered one at a time, in the order
// they were read, on the server task, which evaluates every page. The
// connections being read hold silent slots by peer address: a new one
// past the bounds drops the oldest unfinished one of its address (or of
// the address holding the most), so clients that never finish a request
// cannot shut others out.
#pragma once

#include <cstdint>
#include <string>

constexpr int kHttpPortBase = 9091;
constexpr int kHttpPortSpread = 809;
constexpr int kHttpPortTries = 100;
// Connections being read at once, and of them from one address.
constexpr int kMaxReadingConnections = 64;
constexpr int kSilentRequestsPerPeer = 16;

// The first port tried at program time t.
int http_first_port(std::uint32_t program_time);

// Starts the server: the listener, its tasks and the polling tick; prints
// "HTTP PORT ====> port" on standard output. No free port: the message on
// standard error and the process ends with status 1.
void init_http_server();
// The same on a port range of the caller's (tests); false when none opens.
bool start_http_server(int first_port, int tries);

// The viewer's error page brought into the browser at once
// (/sys/error.html of this server).
void interface_info_error_func();
// A page address of this server: "http://127.0.0.1:port" and the path.
std::string http_page_address(const std::string& path);

int http_port();
const std::string& http_hostname();
