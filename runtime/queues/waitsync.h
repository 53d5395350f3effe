// Wait-for-all sync links: a task waits until several pieces of work, each
// finished by some other task, are all done.
//
// The waiter (a client, typically on its stack and zero-filled) links itself
// to the point of every piece it must wait for, then sleeps; each point,
// when its work is finished, releases all its links; the waiter wakes when
// it has no link left. utils_lock guards every link, point and client.
#pragma once

#include <cstdint>

struct waitsync_link;

// Embedded in the record of the work that can be waited for.
struct waitsync_point {
  waitsync_link* links;  // null when none
  std::intptr_t mark;    // 1 once linked in mode 1; cleared at release
};

struct waitsync_client {
  std::int32_t count;    // links made
  waitsync_link* links;
};

struct waitsync_link {
  waitsync_link* next_of_point;
  waitsync_link* next_of_client;
  waitsync_point* point;
  waitsync_client* client;
};

// Links the client to the point once; mode 1 also marks the point.
void waitsync_ack(waitsync_client* client, waitsync_point* point, int mode);
// Releases every link of the point, waking clients left without links, and
// clears the point.
void waitsync_wakeup(waitsync_point* point);
// Sleeps while the client has links; 1 if it slept at all, else 0. The
// caller's priority is the same afterwards.
int waitsync_sleep(waitsync_client* client);
// Removes the client's remaining links and clears the client.
void waitsync_clear(waitsync_client* client);

// The bodies of the operations above, for a caller holding utils_lock.
void _waitsync_ack(waitsync_client* client, waitsync_point* point, int mode);
void _waitsync_wakeup(waitsync_point* point);
int _waitsync_sleep(waitsync_client* client);
void _waitsync_clear(waitsync_client* client);
