// The algorithms of the file-resident AVL trees, written once for both
// stores. Traits give the position width, the record layout, the file calls
// and the process-wide state (the cache ring, its count and the root index)
// of one store; favt.cpp and favt64.cpp instantiate this for their store.
//
// Records are loaded one link at a time as operations reach them, kept in a
// ring of at most kFavtCacheLimit records shared by all files of the store,
// changed in memory and written back on eviction, on freeing or at close.
// A record that is locked, or that has a loaded node below it, is never
// evicted, so every loaded node's path up to its root stays loaded.
#pragma once

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/util/avl.h"
#include "store/tree/favt_rest.h"
#include "store/tree/key_memory.h"
#include "store/tree/favt_types.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>
#include <cstdio>
#include <cstring>

template <class Traits>
class favt_engine {
 public:
  using favt = basic_favt<Traits>;
  using favt_ptr = basic_favt_ptr<Traits>;
  using position_type = typename Traits::position_type;
  using length_type = typename Traits::length_type;
  using store_type = typename Traits::store_type;
  using key_convert = typename Traits::key_convert;
  using rest = favt_rest<Traits>;

  static void init() {
    while (Traits::ring != nullptr) drop(Traits::ring, false);
    rest::clear();
    Traits::ring = nullptr;
    Traits::count = 0;
    Traits::index = nullptr;
    forget_resume();
  }

  static int count() { return Traits::count; }

  // ---- Roots and links

  static favt* alloc_root(store_type* db, std::uint32_t kind, key_convert convert) {
    const position_type position = Traits::alloc(db, 257, Traits::kRootLength);
    if (position == 0) return nullptr;
    favt* root = new_record(db, position, 257);
    root->kind = kind;
    root->convert = convert;
    root->top = unloaded_link(0);
    root->flags = kFavtChanged;
    enter_index(root);
    push_front(root);
    trim_keeping(root, nullptr);
    return root;
  }

  static favt* get_root(int* error, store_type* db, position_type position, key_convert convert) {
    if (favt* found = find_root(db, position)) {
      touch(found);
      return found;
    }
    if (position == 0 || position >= Traits::file_size(db)) er_panic("get_root");
    unsigned char* record = nullptr;
    std::uint64_t length = 0;
    if (!Traits::read_record(db, position, &record, &length)) er_panic("get_root");
    const std::uint16_t type = Traits::record_type(record);
    if (type != 257 || length < Traits::kRootLength) {
      d_f_ree(record);
      er_panic("get_root2");
    }
    favt* root = new_record(db, position, 257);
    root->kind = Traits::get32(record + Traits::kRootKind);
    root->top = unloaded_link(Traits::get_position(record + Traits::kRootTop));
    root->convert = convert;
    d_f_ree(record);
    enter_index(root);
    push_front(root);
    trim_keeping(root, nullptr);
    if (error != nullptr) *error = 0;
    return root;
  }

  static favt* root_node(int* error, favt* root) {
    touch(root);
    favt* top = follow(error, root, &root->top);
    if (top != nullptr) touch(top);
    return top;
  }

  static favt* child(int* error, favt* root, favt* node, bool larger) {
    favt* next = follow(error, root, larger ? &node->large : &node->small);
    if (next != nullptr) touch(next);
    return next;
  }

  static favt* alloc_node(favt* root, const void* key, length_type key_length) {
    if (key_length > Traits::kMaxKey) return nullptr;
    const position_type position = Traits::alloc(root->db, 258, Traits::kNodeFixed + key_length);
    if (position == 0) return nullptr;
    favt* node = new_record(root->db, position, 258);
    node->flags = kFavtChanged;
    node->convert = root->convert;
    node->small = unloaded_link(0);
    node->large = unloaded_link(0);
    node->root = root;
    node->level = 0;
    node->key_length = key_length;
    node->key = new_key(key_length);
    if (key_length > 0) std::memcpy(node->key, key, key_length);
    push_front(node);
    trim_keeping(node, root);
    return node;
  }

  // ---- Operations

  template <class Compare>
  static favt* insert(int* error, favt* root, favt_ptr* pointer, favt* node, Compare compare) {
    if (error != nullptr) *error = 0;
    favt* result = insert_at(root, pointer, node, compare);
    unlock(result);
    return result;
  }

  template <class Compare>
  static favt* search(int* error, favt* root, favt* start, const void* key, Compare compare) {
    if (start == nullptr) {
      if (error != nullptr) *error = -1;
      return nullptr;
    }
    favt* node = start;
    touch(node);
    touch(root);
    lock(node);
    for (;;) {
      const int order = compare(node->key, key);
      if (order == 0) {
        unlock(node);
        if (error != nullptr) *error = 0;
        return node;
      }
      if (order != -1 && order != 1) er_panic("favt_search(1)");
      favt* next = follow(error, root, order < 0 ? &node->large : &node->small);
      if (next == nullptr) {
        unlock(node);
        if (error != nullptr) *error = -1;
        return nullptr;
      }
      lock(next);
      unlock(node);
      touch(next);
      node = next;
    }
  }

  template <class Compare>
  static favt* remove(int* error, favt* root, favt_ptr* pointer, const void* key, Compare compare) {
    favt* gone = delete_at(root, pointer, key, compare);
    if (gone == nullptr) {
      if (error != nullptr) *error = -1;
      return nullptr;
    }
    unlock(gone);
    if (error != nullptr) *error = 0;
    return gone;
  }

  static void free_node(favt* node) {
    if (node == nullptr) return;
    if (node->back != nullptr) er_panic("favt_free_node(1)");
    if (is_dirty(node)) write_back(node);
    ring_remove(node);
    Traits::free_room(node->db, node->position);
    release(node);
  }

  template <class Visit>
  static int trace_from_small(int* error, favt* root, favt* node, Visit visit) {
    if (node == nullptr) return 0;
    touch(node);
    touch(root);
    lock(node);
    int result = trace_from_small(error, root, follow(error, root, &node->small), visit);
    if (result == 0) result = visit(node);
    if (result == 0) result = trace_from_small(error, root, follow(error, root, &node->large), visit);
    unlock(node);
    return result;
  }

  static void lock(favt* record) { record->flags |= kFavtLocked; }
  // Gives the record back the locked flag it had before (in `was`).
  static void restore_lock(favt* record, std::uint32_t was) {
    if ((was & kFavtLocked) != 0) {
      lock(record);
    } else {
      unlock(record);
    }
  }
  static void unlock(favt* record) {
    record->flags &= ~kFavtLocked;
    may_come_free(record);
  }

  static void flush(store_type* db) {
    write_back_all([db](const favt* r) { return r->db == db; });
    for (bool dropped = true; dropped;) {
      dropped = false;
      favt* r = Traits::ring;
      for (int i = 0; r != nullptr && i < Traits::count; ++i) {
        favt* following = r->next;
        if (r->db == db && !has_loaded_below(r)) {
          drop(r, false);
          dropped = true;
          break;
        }
        r = following;
      }
    }
    rest::forget_file(db);
  }

 private:
  // ---- The ring

  static void push_front(favt* r) {
    if (Traits::ring == nullptr) {
      r->next = r->prev = r;
      Traits::ring = r;
      r->stamp = ++clock_;
    } else {
      link_before(r, Traits::ring);
    }
    ++Traits::count;
  }

  // Links a record that is out of the ring in before its front, as the
  // new front.
  static void link_before(favt* r, favt* front) {
    r->next = front;
    r->prev = front->prev;
    front->prev->next = r;
    front->prev = r;
    Traits::ring = r;
    r->stamp = ++clock_;
  }

  static void ring_remove(favt* r) {
    if (r == resume_) forget_resume();
    if (r->next == r) {
      Traits::ring = nullptr;
    } else {
      r->prev->next = r->next;
      r->next->prev = r->prev;
      if (Traits::ring == r) Traits::ring = r->next;
    }
    r->next = r->prev = nullptr;
    --Traits::count;
  }

  // Moves a record of the ring to its front; every step of every
  // operation does this, so it relinks in place.
  static void touch(favt* r) {
    favt* front = Traits::ring;
    if (front == r) return;
    if (r == resume_) forget_resume();
    r->prev->next = r->next;
    r->next->prev = r->prev;
    link_before(r, front);
  }

  template <class F>
  static void for_each_in_ring(F f) {
    favt* r = Traits::ring;
    for (int i = 0, n = Traits::count; r != nullptr && i < n; ++i, r = r->next) f(r);
  }

  // ---- Where the next trim starts its walk
  //
  // A trim walks from the least recently used end for the first record it
  // may evict, and a lookup leaves there a chain of the path it loaded an
  // operation or two before, each record held by the loaded one below it:
  // every trim would walk that chain again. So a trim remembers where it
  // found its victim: every record between the end and `resume_` was seen
  // held (locked or with a loaded node below it), and the next trim starts
  // there. A record on that stretch may come free only by an unlock or by
  // losing a loaded node below it; each such change to a record older
  // than `resume_` (by stamp: ring order) forgets the place, and so does
  // `resume_` leaving its place in the ring.

  static inline favt* resume_ = nullptr;
  static inline std::uint64_t resume_stamp_ = 0;  // resume_'s; 0 without one
  static inline std::uint64_t clock_ = 0;

  static void forget_resume() {
    resume_ = nullptr;
    resume_stamp_ = 0;
  }

  // The record may have stopped being held.
  static void may_come_free(const favt* r) {
    if (r->stamp < resume_stamp_ && (r->flags & kFavtLocked) == 0 && !has_loaded_below(r)) forget_resume();
  }

  // The link's holder (a record of the pool: nearly always) may have lost
  // the loaded node below it.
  static void holder_may_come_free(const favt_ptr* link) {
    if (resume_ == nullptr) return;
    const record_pool& p = pool();
    const auto* at = reinterpret_cast<const unsigned char*>(link);
    const auto* first = reinterpret_cast<const unsigned char*>(p.records);
    if (at >= first && at < first + sizeof p.records) {
      may_come_free(&p.records[static_cast<std::size_t>(at - first) / sizeof(favt)]);
    } else {
      forget_resume();
    }
  }

  // Sets the loaded node of a link; the holder may lose the one it had.
  static void set_node(favt_ptr* link, favt* node) {
    const bool lost = link->node != nullptr && link->node != node;
    link->node = node;
    if (lost) holder_may_come_free(link);
  }

  // A link to the record at the position (0: none), not loaded, unchanged.
  static favt_ptr unloaded_link(position_type position) { return {nullptr, position, 258, 0}; }

  // Every record in memory is in the ring, and the ring holds one record
  // over its limit at most (while a trim makes room), so records come from
  // a fixed pool of that many, each on its own cache lines. A pool that
  // runs out (it cannot) would go on from the heap.
  static constexpr int kPoolRecords = kFavtCacheLimit + 1;
  struct record_pool {
    favt records[kPoolRecords];
    favt* free = nullptr;  // chained through next
  };

  // Made on first use and never freed, as the table of records in memory.
  static inline record_pool* pool_ = nullptr;
  static record_pool& pool() {
    if (pool_ == nullptr) [[unlikely]] make_pool();
    return *pool_;
  }
  [[gnu::noinline]] static void make_pool() {
    auto* p = new record_pool();
    for (favt& each : p->records) {
      each.next = p->free;
      p->free = &each;
    }
    pool_ = p;
  }

  static bool in_pool(const favt* r) {
    const record_pool& p = pool();
    return r >= p.records && r < p.records + kPoolRecords;
  }

  // A record entered in the table of records in memory.
  static favt* new_record(store_type* db, position_type position, std::uint16_t type) {
    favt* r = allocate_record(db, position, type);
    rest::enter(db, position, r);
    return r;
  }

  // Sets only the fields its kind uses: a record is reused for every load,
  // and clearing all of it each time would cost more than the load.
  static favt* allocate_record(store_type* db, position_type position, std::uint16_t type) {
    record_pool& p = pool();
    favt* r = p.free;
    if (r != nullptr) {
      p.free = r->next;
    } else {
      r = new favt;
    }
    r->next = r->prev = nullptr;
    r->flags = 0;
    r->type = type;
    r->db = db;
    r->position = position;
    r->convert = nullptr;
    if (type == 257) {
      r->kind = 0;
      r->top = unloaded_link(0);
      r->index = {};
      r->index_key = {};
      r->small = r->large = unloaded_link(0);
    } else {
      r->small = r->large = unloaded_link(0);
      r->back = nullptr;
      r->root = nullptr;
      r->level = 0;
      r->key_length = 0;
      r->key = nullptr;
    }
    return r;
  }

  // Room for a key and four zero bytes behind it, so that a compare of
  // string keys stops inside the copy even when a damaged file's key has
  // no terminator.
  static unsigned char* new_key(length_type key_length) {
    unsigned char* key = key_memory_alloc(static_cast<std::size_t>(key_length) + 4);
    std::memset(key + key_length, 0, 4);
    return key;
  }

  // Frees a record that has left the ring; one that comes to rest keeps its
  // entry in the table (the key passes to it), any other gives it up.
  static void release(favt* r, bool to_rest = false) {
    if (to_rest) {
      rest::keep(r, {r->small.position, r->large.position, r->level, r->key_length, r->key, r->convert});
      r->key = nullptr;
    } else {
      rest::leave(r);
    }
    if (r->type == 258) key_memory_free(r->key);
    if (in_pool(r)) {
      record_pool& p = pool();
      r->next = p.free;
      p.free = r;
    } else {
      delete r;
    }
  }

  // ---- The root index, ordered by store handle and then position

  static int cmp_favt(const void* node_key, const void* other_key) {
    const auto* a = static_cast<const decltype(favt::index_key)*>(node_key);
    const auto* b = static_cast<const decltype(favt::index_key)*>(other_key);
    if (a->db != b->db) return std::less<const void*>()(a->db, b->db) ? -1 : 1;
    if (a->position != b->position) return a->position < b->position ? -1 : 1;
    return 0;
  }

  static void enter_index(favt* root) {
    root->index_key.db = root->db;
    root->index_key.position = root->position;
    root->index.key = &root->index_key;
    if (avt_insert(&Traits::index, &root->index, cmp_favt) != &root->index) er_panic(Traits::kIndexTwice);
  }

  static favt* find_root(store_type* db, position_type position) {
    decltype(favt::index_key) key{db, position};
    avt_node* found = avt_search(Traits::index, &key, cmp_favt);
    if (found == nullptr) return nullptr;
    return reinterpret_cast<favt*>(reinterpret_cast<char*>(found) - offsetof(favt, index));
  }

  // ---- Dirt, write-back and eviction

  static bool is_dirty(const favt* r) {
    if ((r->flags & (kFavtChanged | kFavtLevelChanged)) != 0) return true;
    if (r->type == 257) return (r->top.flags & kFavtChanged) != 0;
    if (r->type == 258) return ((r->small.flags | r->large.flags) & kFavtChanged) != 0;
    er_panic("check_dirty");
  }

  // Whether a write-back must write the record whole. A node whose own
  // changed flag is clear has changed only its links or its level, so its
  // key on file is what it holds, and writing the fields before the key
  // leaves the file exactly as writing it whole would.
  static bool written_whole(const favt* r) { return r->type != 258 || (r->flags & kFavtChanged) != 0; }

  static std::uint64_t written_length(const favt* r) {
    return written_whole(r) ? Traits::file_length(r) : Traits::file_length(r) - r->key_length;
  }

  // Writes the record, so that the file holds all of it as it is in
  // memory; every change flag it carries is cleared.
  static void write_back(favt* r) {
    std::vector<unsigned char>& bytes = write_buffer();
    bytes.resize(static_cast<std::size_t>(Traits::file_length(r)));
    Traits::encode(r, bytes.data(), written_whole(r));
    Traits::write_bytes(r->db, r->position, bytes.data(), written_length(r));
    mark_written(r);
  }

  static void mark_written(favt* r) {
    if (r->type == 257) {
      r->top.flags &= ~kFavtChanged;
    } else {
      r->small.flags &= ~kFavtChanged;
      r->large.flags &= ~kFavtChanged;
    }
    r->flags &= ~(kFavtChanged | kFavtLevelChanged);
  }

  // Records written whole that lie end to end are joined into writes of at
  // most this many bytes; a longer record goes out alone, and so does a
  // node written up to its key.
  static constexpr std::size_t kJoinedWrite = 64 * 1024;

  // Writes back every changed record in the ring that `pick` accepts, each
  // once, in file order, with each run of records that lie end to end in
  // one file joined into one write. The file holds the same bytes after
  // all of them as after writing each record on its own; only the order
  // among these writes changes, and no caller orders one record's
  // write-back against another's.
  template <class Pick>
  static void write_back_all(Pick pick) {
    static auto* dirty = new std::vector<favt*>();
    dirty->clear();
    for_each_in_ring([&](favt* r) {
      if (pick(r) && is_dirty(r)) dirty->push_back(r);
    });
    std::sort(dirty->begin(), dirty->end(), [](const favt* a, const favt* b) {
      if (a->db != b->db) return std::less<const void*>()(a->db, b->db);
      return a->position < b->position;
    });
    std::vector<unsigned char>& bytes = write_buffer();
    for (std::size_t first = 0; first < dirty->size();) {
      favt* lead = (*dirty)[first];
      std::size_t last = first;
      std::uint64_t run = Traits::file_length(lead);
      while (written_whole(lead) && last + 1 < dirty->size()) {
        const favt* next = (*dirty)[last + 1];
        const std::uint64_t length = Traits::file_length(next);
        if (!written_whole(next) || next->db != lead->db || next->position != lead->position + run ||
            run + length > kJoinedWrite)
          break;
        run += length;
        ++last;
      }
      if (first == last) {
        write_back(lead);
      } else {
        bytes.resize(static_cast<std::size_t>(run));
        std::uint64_t at = 0;
        for (std::size_t i = first; i <= last; ++i) {
          Traits::encode((*dirty)[i], bytes.data() + at, true);
          at += Traits::file_length((*dirty)[i]);
        }
        Traits::write_bytes(lead->db, lead->position, bytes.data(), run);
        for (std::size_t i = first; i <= last; ++i) mark_written((*dirty)[i]);
      }
      first = last + 1;
    }
  }

  // The bytes of the records being written; kept between writes, and
  // given back when a very long record made it large.
  static std::vector<unsigned char>& write_buffer() {
    static auto* bytes = new std::vector<unsigned char>();
    if (bytes->capacity() > 4 * kJoinedWrite) std::vector<unsigned char>().swap(*bytes);
    return *bytes;
  }

  static bool has_loaded_below(const favt* r) {
    if (r->type == 257) return r->top.node != nullptr;
    return r->small.node != nullptr || r->large.node != nullptr;
  }

  // Takes the record out of memory; a clean node may come to rest beside
  // the ring.
  static void drop(favt* r, bool to_rest) {
    ring_remove(r);
    if (r->type == 257) {
      if (avt_delete(&Traits::index, &r->index_key, cmp_favt) != &r->index) er_panic("clear_cache(2)");
      to_rest = false;
    } else {
      if (r->back != nullptr) set_node(r->back, nullptr);
      to_rest = to_rest && r->key != nullptr && !is_dirty(r);
    }
    release(r, to_rest);
  }

  // The first record from `start` toward the front that is neither locked
  // nor holds a loaded node below it; null when there is none.
  static favt* first_evictable(favt* start) {
    favt* r = start;
    for (int i = 0; i < Traits::count; ++i, r = r->prev) {
      if (r->type != 257 && r->type != 258) er_panic("clear_cache");
      if ((r->flags & kFavtLocked) == 0 && !has_loaded_below(r)) return r;
    }
    return nullptr;
  }

  // Trims the ring to its limit; the given records (the one just entered
  // and the root an operation works in) are kept out of eviction meanwhile.
  static void trim_keeping(favt* a, favt* b) {
    if (Traits::count <= kFavtCacheLimit) return;
    const std::uint32_t a_flags = a->flags;
    const std::uint32_t b_flags = b != nullptr ? b->flags : 0;
    lock(a);
    if (b != nullptr) lock(b);
    while (Traits::count > kFavtCacheLimit) {
      favt* victim = first_evictable(resume_ != nullptr ? resume_ : Traits::ring->prev);
      if (favt_check_victims && victim != first_evictable(Traits::ring->prev)) er_panic("clear_cache(3)");
      if (victim == nullptr) er_panic("clear_cache");
      if (is_dirty(victim)) write_back_all([](const favt*) { return true; });
      // The records walked before it stay held, unless its drop frees the
      // one next to it (most often its parent), which is where the next
      // walk starts.
      if (victim != Traits::ring->prev) {
        resume_ = victim->next;
        resume_stamp_ = resume_->stamp;
      } else {
        forget_resume();
      }
      drop(victim, true);
    }
    // The record now least recently used is often the next one evicted
    // (after inserts and deletes nearly always); its entry in the table is
    // written then.
    if (Traits::ring->prev->type == 258) rest::prefetch_entry(Traits::ring->prev);
    restore_lock(a, a_flags);
    if (b != nullptr) restore_lock(b, b_flags);
  }

  // ---- Loading links

  // The node a link references, loading it on first use; null for none.
  static favt* follow(int* /*error*/, favt* root, favt_ptr* pointer) {
    if (pointer->node != nullptr) return pointer->node;
    if (pointer->position == 0) return nullptr;
    store_type* db = root->db;
    // A link to a record that is loaded already is a second link to the
    // same record: a damaged tree, and following it could loop.
    typename rest::slot* entry = rest::find(db, pointer->position);
    if (entry != nullptr && entry->loaded != nullptr) er_panic("favt_load(3)");
    if (entry != nullptr && entry->node.convert != root->convert) {
      rest::forget(db, pointer->position);
      entry = nullptr;
    }
    if (entry != nullptr) {
      favt* node = allocate_record(db, pointer->position, 258);
      const typename rest::fields rested = rest::claim(entry, node);
      node->small = unloaded_link(rested.small);
      node->large = unloaded_link(rested.large);
      node->level = rested.level;
      node->key_length = rested.key_length;
      node->key = rested.key;
      return enter_loaded(root, pointer, node);
    }
    std::uint64_t length = 0;
    unsigned char* record = read_node(db, pointer, &length);
    favt* node = new_record(db, pointer->position, 258);
    node->small = unloaded_link(Traits::get_position(record + Traits::kNodeSmall));
    node->large = unloaded_link(Traits::get_position(record + Traits::kNodeLarge));
    node->level = static_cast<std::int32_t>(Traits::get32(record + Traits::kNodeLevel));
    node->key_length = static_cast<length_type>(length - Traits::kNodeFixed);
    node->key = new_key(node->key_length);
    Traits::copy_key(node->key, record + Traits::kNodeFixed, node->key_length, root->convert);
    d_f_ree(record);
    return enter_loaded(root, pointer, node);
  }

  // The record a link references, read from the file and checked to be a
  // node; the caller frees it.
  static unsigned char* read_node(store_type* db, const favt_ptr* pointer, std::uint64_t* length) {
    unsigned char* record = nullptr;
    if (!Traits::read_record(db, pointer->position, &record, length)) er_panic("favt_load 2\n");
    const std::uint16_t type = Traits::record_type(record);
    if (type != 258) {
      std::fprintf(stderr, "type = %i %i\n", static_cast<int>(type), static_cast<int>(pointer->type));
      d_f_ree(record);
      er_panic("favt_load");
    }
    if (*length < Traits::kNodeFixed) {
      d_f_ree(record);
      er_panic("favt_load(4)");
    }
    return record;
  }

  // Starts the memory loads the next steps down from a node will wait on.
  // Nodes spread over a large table and heap, so each load would otherwise
  // cost a full miss: the slots of the node's children were asked for one
  // step earlier and have mostly arrived, so each child at rest now asks
  // for its key (compared next) and for the slots of its own children.
  static void prefetch_below(const favt* node) {
    for (const favt_ptr* link : {&node->small, &node->large}) {
      if (link->node != nullptr || link->position == 0) continue;
      const typename rest::slot* entry = rest::find(node->db, link->position);
      if (entry == nullptr || entry->loaded != nullptr) continue;
      // Up to the key's first four lines (a key ends in at least four zero
      // bytes, so it has at least one line).
      const unsigned char* key = entry->node.key;
      const std::size_t lines = (entry->node.key_length + 63) / 64;
      __builtin_prefetch(key);
      if (lines > 1) __builtin_prefetch(key + 64);
      if (lines > 2) __builtin_prefetch(key + 128);
      if (lines > 3) __builtin_prefetch(key + 192);
      if (entry->node.small != 0) rest::prefetch(node->db, entry->node.small);
      if (entry->node.large != 0) rest::prefetch(node->db, entry->node.large);
    }
  }

  // Links a node just loaded to its tree and puts it in the ring.
  static favt* enter_loaded(favt* root, favt_ptr* pointer, favt* node) {
    prefetch_below(node);
    node->convert = root->convert;
    node->root = root;
    node->back = pointer;
    pointer->node = node;
    push_front(node);
    trim_keeping(node, root);
    return node;
  }

  // The level of the node a link references (0 for none). A level update
  // needs only that number of the other child, so a node not in the ring
  // is not loaded for it: a node at rest gives the level it holds, one
  // only in the file the level its record holds, both exactly what a load
  // would give. Loading it would push it into the ring and evict another
  // record there, for a node the operation does not change.
  static std::int32_t level_of(favt* root, const favt_ptr* pointer) {
    if (pointer->node != nullptr) return pointer->node->level;
    if (pointer->position == 0) return 0;
    store_type* db = root->db;
    const typename rest::slot* entry = rest::find(db, pointer->position);
    if (entry != nullptr) {
      // A second link to a loaded record, as follow() finds it.
      if (entry->loaded != nullptr) er_panic("favt_load(3)");
      return entry->node.level;
    }
    std::uint64_t length = 0;
    unsigned char* record = read_node(db, pointer, &length);
    const auto level = static_cast<std::int32_t>(Traits::get32(record + Traits::kNodeLevel));
    d_f_ree(record);
    return level;
  }

  static void set_favt_ptr(favt_ptr* destination, const favt_ptr* source) {
    destination->position = source->position;
    destination->type = source->type;
    set_node(destination, source->node);
    destination->flags |= kFavtChanged;
    if (destination->node != nullptr) destination->node->back = destination;
  }

  static void link_node(favt_ptr* destination, favt* node) {
    destination->position = node->position;
    destination->type = 258;
    set_node(destination, node);
    destination->flags |= kFavtChanged;
    node->back = destination;
  }

  // The levels of a node's two children.
  struct child_levels {
    std::int32_t smaller;
    std::int32_t larger;
  };

  // Sets the node's level from its children's and returns theirs, which a
  // balance of the same node right after needs again.
  static child_levels fset_level(favt* root, favt* node) {
    touch(node);
    touch(root);
    const std::uint32_t was = node->flags;
    lock(node);
    const std::int32_t smaller = level_of(root, &node->small);
    const std::int32_t larger = level_of(root, &node->large);
    const std::int32_t level = 1 + std::max(smaller, larger);
    // Only a level that changes makes the record differ from the file.
    const std::uint32_t changed = level != node->level ? kFavtLevelChanged : 0;
    node->level = level;
    node->flags |= changed;
    restore_lock(node, was);
    return {smaller, larger};
  }

  // Lifts the taller child of the node at the link into its place when one
  // side is more than one level taller than the other (single rotations
  // only).
  static void valance(favt* root, favt_ptr* pointer) {
    favt* node = follow(nullptr, root, pointer);
    if (node == nullptr) return;
    const std::int32_t larger = level_of(root, &node->large);
    const std::int32_t smaller = level_of(root, &node->small);
    balance(root, pointer, node, {smaller, larger});
  }

  // The same for the loaded node at the link, from its children's levels.
  // Every step back up an insert or a delete sets the node's level and then
  // balances it, so it passes the levels fset_level has just read (nothing
  // changes them in between): reading them a second time was much of that
  // step's work.
  static void balance(favt* root, favt_ptr* pointer, favt* node, child_levels levels) {
    const auto [smaller, larger] = levels;
    const std::uint32_t was = node->flags;
    lock(node);
    if (larger > smaller + 1 || smaller > larger + 1) {
      const bool lift_larger = larger > smaller + 1;
      favt_ptr* side = lift_larger ? &node->large : &node->small;
      favt* lifted = follow(nullptr, root, side);
      const std::uint32_t lifted_was = lifted->flags;
      lock(lifted);
      favt_ptr* inner = lift_larger ? &lifted->small : &lifted->large;
      set_favt_ptr(pointer, side);
      set_favt_ptr(side, inner);
      link_node(inner, node);
      fset_level(root, node);
      fset_level(root, lifted);
      restore_lock(lifted, lifted_was);
    }
    restore_lock(node, was);
  }

  // Returns the node holding the key afterwards, locked.
  template <class Compare>
  static favt* insert_at(favt* root, favt_ptr* pointer, favt* fresh, Compare& compare) {
    if (pointer->position == 0) {
      if (fresh->key == nullptr) er_panic("avt_insert(1)");
      link_node(pointer, fresh);
      fresh->small = unloaded_link(0);
      fresh->large = unloaded_link(0);
      fresh->level = 1;
      fresh->flags |= kFavtChanged;
      lock(fresh);
      return fresh;
    }
    favt* node = follow(nullptr, root, pointer);
    touch(node);
    lock(node);
    const int order = compare(node->key, fresh->key);
    if (order == 0) return node;
    if (order != -1 && order != 1) er_panic("favt_insert(1)");
    favt* result = insert_at(root, order < 0 ? &node->large : &node->small, fresh, compare);
    balance(root, pointer, node, fset_level(root, node));
    unlock(node);
    return result;
  }

  // Unlinks the smallest (or largest) node below the link and returns it,
  // locked; its one child takes its place.
  static favt* take_extreme(favt* root, favt_ptr* pointer, bool smallest) {
    favt* node = follow(nullptr, root, pointer);
    lock(node);
    favt_ptr* inward = smallest ? &node->small : &node->large;
    if (inward->position != 0) {
      favt* taken = take_extreme(root, inward, smallest);
      fset_level(root, node);
      unlock(node);
      return taken;
    }
    favt_ptr* outward = smallest ? &node->large : &node->small;
    set_favt_ptr(pointer, outward);
    set_node(outward, nullptr);
    node->back = nullptr;
    valance(root, pointer);
    return node;
  }

  // Returns the unlinked node, locked, or null.
  template <class Compare>
  static favt* delete_at(favt* root, favt_ptr* pointer, const void* key, Compare& compare) {
    if (pointer->position == 0) return nullptr;
    favt* node = follow(nullptr, root, pointer);
    touch(node);
    lock(node);
    const int order = compare(node->key, key);
    if (order == -1 || order == 1) {
      favt* result = delete_at(root, order < 0 ? &node->large : &node->small, key, compare);
      fset_level(root, node);
      unlock(node);
      return result;
    }
    if (order != 0) er_panic("favt_delete(!)");
    node->back = nullptr;
    if (node->large.position == 0) {
      set_favt_ptr(pointer, &node->small);
    } else if (node->small.position == 0) {
      set_favt_ptr(pointer, &node->large);
    } else {
      const std::int32_t smaller = level_of(root, &node->small);
      const std::int32_t larger = level_of(root, &node->large);
      favt* replacement = smaller < larger ? take_extreme(root, &node->large, true)
                                           : take_extreme(root, &node->small, false);
      set_favt_ptr(&replacement->small, &node->small);
      set_favt_ptr(&replacement->large, &node->large);
      link_node(pointer, replacement);
      replacement->flags |= kFavtChanged;
      unlock(replacement);
    }
    set_node(&node->small, nullptr);
    set_node(&node->large, nullptr);
    if (pointer->position != 0) {
      favt* top = follow(nullptr, root, pointer);
      balance(root, pointer, top, fset_level(root, top));
    }
    touch(node);
    return node;
  }
};
