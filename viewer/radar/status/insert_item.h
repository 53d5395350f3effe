// An item of a radar's insert queue: a resource found by a beam, waiting
// until it and the route from the view's base to its coordinate system
// are ready to be inserted into the frame.
#pragma once

#include "runtime/queues/queue.h"
#include "viewer/radar/radar.h"

struct LOAD_RESOURCE_WORK;

struct resource_to_insert_data {
  LOAD_RESOURCE_WORK* crd_request = nullptr;
  LOAD_RESOURCE_WORK* object_request = nullptr;  // null when both URLs are equal
  radar_text crd_url;
  radar_text object_url;
  std::int32_t qt_id = 0;
  bool requeued = false;  // put back at the head while its route is prepared
};

struct resource_to_insert {
  queue_node node;  // key "resource_to_insert"
  resource_to_insert_data* data;
};
