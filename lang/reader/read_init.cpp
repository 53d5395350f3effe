// Joins the reader to the rest of the language core at start-up.
#include "lang/heap/gc_hooks.h"
#include "lang/reader/read.h"
#include "lang/reader/site.h"
#include "runtime/url/host_services.h"

namespace {

const l_char* context_site(const qz_file* ctx) { return ctx->site; }
const l_char* context_file_name(const qz_file* ctx) { return ctx->file_name; }

}  // namespace

void init_parse_system() {
  if (parse_lock != nullptr) return;
  init_lex_lock();
  i_new_lock(&parse_lock, kLockNumberParse);
  set_realize_hook(&realize_sexp);
  set_reader_context_texts(reader_context_texts{&context_site, &context_file_name});
  gc_set_reader_marker(&gc_qz_file);
  gc_set_finaliser(gc_finaliser::reader_contexts, &sp_gc_qzlisp);
  gc_set_host_lock(gc_host_lock::lex, &lex_lock);
  // The URL layer recognises this machine by the site.
  url_host_services services = get_url_host_services();
  services.site_name = &get_qnlisp_site;
  services.site_address = &get_qnlisp_site_ip;
  set_url_host_services(services);
}
