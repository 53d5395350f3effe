// The version 2 QNoHTTP client: one long GET of the download path whose
// reply body is the server's whole output, and POSTs of the upload path,
// each declaring 100,000,012 bytes and carrying the client's output until
// that budget is spent. Whether a server speaks version 2 is probed once
// per server and remembered; a server that does not gets a version 1
// stream.
#pragma once

#include <cstdint>

struct stream;

// Opens a stream to the server (through the HTTP proxy when proxy_host is
// given): version 2 when the server speaks it, else version 1 with the
// same arguments; null with *error set.
stream* s_connect_QNoHTTP_2(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                            const char* proxy_host, std::uint32_t proxy_ip, std::uint16_t proxy_port,
                            std::uint32_t flags);

// What the version cache holds for a server: 0 unknown or being probed,
// -1 the last probe failed, else the version.
int QNoHTTP_server_version(const char* host, std::uint16_t port);
// Sets the cached version of a server (1 makes every open use version 1
// without probing).
void set_QNoHTTP_server_version(const char* host, std::uint16_t port, int version);
// Probes sent so far (for tests).
int QNoHTTP_probe_count();
// The bytes one upload carries, 100,000,000 unless a test sets fewer
// (0 restores it); and the uploads opened so far.
void set_QNoHTTP_upload_budget(std::int32_t bytes);
// The bytes the send buffer holds while no upload takes them, 16 MiB
// unless a test sets fewer (0 restores it).
void set_QNoHTTP_send_limit(std::int32_t bytes);
// The most bytes a send buffer held since the last call (for tests).
std::int64_t QNoHTTP_send_buffer_peak();
int QNoHTTP_upload_count();
