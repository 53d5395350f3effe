/*
 * Loads the children a base lists and hands back those that are vector resources. It asks for the
 * base's extension when that is not done yet, giving it up to 30 seconds, then walks the child
 * links and loads their URLs one by one.
 */
#include "tools/framedemo/vector_children.h"

#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/loader/loader.h"

int load_vector_children(int session, resource_entry* base, std::vector<resource_entry*>* children) {
  if ((base->flags & kEntryExtensionDone) == 0) {
    lr_extend(base, nullptr);
    for (int i = 0; i < 30 && (base->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
  }
  // Gathers the URLs first, so the walk is over before load_resource runs. The pointers lead into
  // the links, which must stay in place until the last load.
  std::vector<url_t*> urls;
  for (c_link* link = base->coordinate.children.next; link != nullptr && link != &base->coordinate.children;
       link = link->next)
    urls.push_back(&link->source_url);
  for (url_t* url : urls) {
    resource_entry* child = load_resource(session, url, 0);
    if (child != nullptr && child->type == kResourceVector) children->push_back(child);
  }
  return static_cast<int>(children->size());
}
