// The start-up of the resource model, in its fixed order.
#include "viewer/resource/registry/registry.h"

#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "store/tree/favt.h"
#include "store/tree/favt64.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/maps/map_builtins.h"
#include "viewer/resource/raster/luster_env.h"
#include "viewer/resource/routing/routing.h"
#include "viewer/resource/serialise/rcache_init.h"
#include "viewer/resource/status/status_envs.h"
#include "viewer/resource/units/unit.h"
#include "viewer/resource/vector/vector_env.h"


namespace {

bool g_resource_up = false;

}  // namespace

void init_resource() {
  if (g_resource_up) return;
  g_resource_up = true;
  init_resource_tables();
  init_coordinate_unit();
  init_qv_resource(Env0);
  init_map();
  // The map code makes its type env without registering it.
  if (qv_resource_env[kResourceMap] == nullptr) set_qv_resource(kResourceMap, map_resource_env);
  init_coordinate();
  init_load_resource();
  if (status_lock == nullptr) i_new_lock(&status_lock, kLockNumberStatus);
  loading_resource_qn();
  init_favt();
  init_favt64();
  init_matrix();
  init_rcache();
  init_routing();
  // The vector and raster type envs and the status environments belong to
  // the frames' start-up; until the frames exist they are made here, so
  // that served vector and raster documents find their root tags.
  init_vector_env();
  init_luster();
  init_qv_resource_option();
}
