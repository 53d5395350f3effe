// The 12-byte header that opens every QNoHTTP request and reply body.
//
// On the wire, big-endian: type (1 byte), checksum (1 byte, chosen so that
// the 12 bytes sum to 0 modulo 256), sequence (16 bits: the request number,
// repeated by its reply; the transport version in a probe reply) and the
// session cookie (two 32-bit words). What follows the header is a piece of
// the QN byte stream of the connection it carries.
#pragma once

#include <cstdint>

inline constexpr int kQoHHeaderSize = 12;

// Message types (both transport versions).
enum : std::uint8_t {
  kQoHOpen = 1,          // client: open a session, no cookie yet
  kQoHData = 2,          // data, poll, empty reply, open reply without keep-alive
  kQoHClose = 3,         // close; in a reply, the server ended the session
  kQoHError = 4,         // server: bad checksum or unknown cookie
  kQoHOpenKeepAlive = 5, // server: open reply on a kept connection (read as 2)
  kQoHProbe = 6,         // version probe; the reply's sequence is the version
  kQoHUpload = 7,        // version 2 upload, and its acknowledgement
  kQoHDownload = 8,      // version 2 download start, carrying the new cookie
};

// 1 for the types above, else 0.
int QoH_known_type(int type);

// A header in host order.
struct QNoHTTP_HEADER {
  std::uint8_t type;
  std::uint8_t checksum;
  std::uint16_t sequence;
  std::uint32_t cookie[2];
};

// Reverses bytes 2-3, 4-7 and 8-11 in place on a little-endian machine
// (nothing on a big-endian one); the byte sum does not change. Returns the
// buffer.
std::uint8_t* change_endian_QNoHTTP_HEADER(std::uint8_t* buffer);

// 256 minus the byte sum of the 12 bytes modulo 256 (256 when they already
// sum to 0); the caller keeps the low byte.
int QoH_checksum(const std::uint8_t* buffer);

// The 12 wire bytes of a header: fields in big-endian order and the
// checksum that makes the bytes sum to 0 (the header's own checksum field
// is ignored).
void QoH_encode(const QNoHTTP_HEADER& header, std::uint8_t* wire);

// Results of QoH_decode.
enum : int {
  kQoHGood = 0,
  kQoHBadChecksum = -1,
  kQoHUnknownType = -2,
};

// Reads 12 wire bytes into a host-order header: kQoHGood, kQoHBadChecksum
// when the bytes do not sum to 0, kQoHUnknownType for a type outside the
// table (the header is filled in all cases).
int QoH_decode(const std::uint8_t* wire, QNoHTTP_HEADER* header);

// A fresh session cookie: 64 bits from the system's random source, so
// that nobody can guess another client's cookie from the clock or from
// the order of the opens. Clients give the bytes no meaning. Never all
// zero (an open request carries a zero cookie). Falls back to no result
// (-1) only when the random source cannot be read.
int QoH_new_cookie(std::uint32_t cookie[2]);
