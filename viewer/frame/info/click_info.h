// Click information: the cards of the objects a click found, the GetInfo
// requests that fill them (batches of at most 20 codes per frame and
// resource, one worker per frame keyed "qf%x"), filing the replies,
// formatting by scheme, the answer to the click (event 3), and the
// information an on-map label waits for.
//
// Replies come from servers: only elements headed "i" are read, at most
// one per code asked, texts bounded; a reply that is an error, empty or
// of another type returns its objects to "nothing known" and answers the
// click with the error event, so a later click or draw asks again.
#pragma once

#include "lang/values/value.h"
#include "viewer/frame/frame_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/status/daviri_status.h"
#include "viewer/vector/vector_object.h"

#include <cstdint>
#include <string>

// Card states (bits 0-1) and schemes (bits 4-7) of cards and objects.
enum : std::uint32_t {
  kInfoStateMask = 0x3,
  kInfoNothing = 0,
  kInfoReady = 1,
  kInfoWaiting = 2,  // a card waits; an object's information is requested
  kInfoInvalid = 3,
  kSchemeMask = 0xf0,
  kSchemeNull = 0x00,
  kSchemeUri = 0x10,
  kSchemeOther = 0x20,
  kSchemeHtml = 0x30,
  kSchemeError = 0x40,
};

// Request kinds.
enum : int { kInfoByClick = 2, kInfoByLabel = 3 };

// Status flags of the click's answer.
enum : std::uint32_t {
  kClickInfoList = 0x10,
  kClickReference = 0x01000000,
  kClickError = 0x80000000u,
};

using info_callback = void (*)(daviri_flame* frame, void* argument);

struct infolist_entry {
  infolist_entry* next;
  resource_entry* resource;
  // The object the card was made of, for the click that made it; later
  // users find it again by code, since it may go meanwhile.
  vector_object* object;
  std::uint32_t code;
  std::uint32_t flags;  // state and scheme
  qn_sexp* value;       // the card
  info_callback callback;
  void* argument;
};

// The record handed to the frame's callback with event 3: a status whose
// flags say which answer it is; with kClickInfoList `infolist` holds a copy
// of the info list (freed after the call: keep it with copy_infolist_r).
struct click_status : daviri_status {
  infolist_entry* infolist;
};

// Once at start-up (after the frames): the collector walk, the vector
// data's "information" tag and the withdrawal of dropped label placeholders.
void init_click_info();
void gc_indicate();

// ---- The info list ----

void indicate_info_card(daviri_flame* frame, resource_entry* resource, vector_object* object);
void clear_info(daviri_flame* frame);
void _clear_info(daviri_flame* frame);
infolist_entry* copy_infolist(daviri_flame* frame);       // reverse order, values shared
infolist_entry* _copy_infolist(daviri_flame* frame);
infolist_entry* copy_infolist_r(const infolist_entry* list);  // same order, values shared
void free_infolist(infolist_entry* list);                    // entries, not values
void insert_indicate_info(daviri_flame* frame, resource_entry* resource, std::uint32_t code, std::uint32_t scheme,
                          qn_sexp* value);
// The frame's info list as it is (for tests and the demo), under the lock.
int infolist_count(daviri_flame* frame);

// ---- Requests ----

// -1 when requests were queued, else 0 (the click was answered at once).
int invoke_indicate(daviri_flame* frame, info_callback callback, void* argument);
void request_onmap_info(daviri_flame* frame, resource_entry* resource, vector_object* object, std::int32_t layer_id);
void insert_irq(daviri_flame* frame, resource_entry* resource, std::uint32_t code, int kind, std::int32_t layer_id);
// Withdraws the first queued request of the code; its object goes back
// from requested to nothing known.
void delete_irq(std::int32_t rid, std::uint32_t code);
// Requests of the resource still queued (for tests).
int queued_info_requests(resource_entry* resource);
// One batch: 1 nothing left or the frame closing, 0 served, -1 an error
// reply, -2 an empty reply.
int check_irq(int session, daviri_flame* frame, resource_entry* resource);
// The resource drew a block (the stale test counts draws).
void note_info_draw(resource_entry* resource);
// The resource's GetInfo sender; tests replace it (null: the server).
using getinfo_fn = qn_sexp* (*)(int session, resource_entry* resource, const std::uint32_t* codes, int count);
void set_getinfo_sender(getinfo_fn sender);

// ---- Replies and formatting ----

// 1 when an on-map label was placed.
int setup_info(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, qn_sexp* reply, int codes_asked);
// The information given with the data: null, or an error value.
qn_sexp* setup_info_cmd(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, std::uint32_t code,
                        qn_sexp* form);
void formating_info(resource_entry* resource, vector_object* object);
std::uint32_t scheme_code(const l_char* name);
// The first "uri" or "url" attribute of the form's head, or empty.
std::string get_info_url(qn_sexp* form);

// ---- The answer ----

void ready_indicate(daviri_flame* frame);  // the caller holds the indicate lock
void click_info_url(daviri_flame* frame, const std::string& url);
void click_infolist(daviri_flame* frame);
void click_info_error(daviri_flame* frame);

// ---- On-map labels ----

// The label of the object at the anchor (cells); force asks for one that
// has no placeholder yet. 1 when a label was placed.
int indicate_onmap(daviri_flame* frame, int force, std::int32_t layer_id, resource_entry* resource,
                   vector_object* object, float x, float y);
int _indicate_onmap(daviri_flame* frame, int force, std::int32_t layer_id, resource_entry* resource,
                    vector_object* object, float x, float y);

// From then on the frames' draw passes ask for the on-map labels of the
// marks and polygons they draw (indicate_onmap). Labels are laid out by
// the text engine: start it, its fonts and the styles first. Starts the
// click information too.
void enable_onmap_labels();

// Told of every label laid out: the object's code, its on-map content,
// the picture's size, and where the label went (placed false: no room
// above, at or below its anchor).
struct onmap_label_report {
  std::uint32_t code;
  qn_sexp* content;
  int width, height;
  bool placed;
  qz_rect at;
};
using onmap_label_observer = void (*)(const onmap_label_report& report);
void set_onmap_label_observer(onmap_label_observer observer);
