// The resource model brought up once per test binary on top of the
// builtin library, and URL records made from byte text.
#pragma once

#include "runtime/url/url.h"

#include <string>

namespace registry_test {

// The builtin library, then init_resource (in a task).
void start();

// A parsed URL, freed with the object.
class Url {
 public:
  explicit Url(const std::string& text);
  ~Url();
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  const url_t* get() const { return &url_; }
  operator const url_t*() const { return &url_; }

 private:
  url_t url_{};
};

}  // namespace registry_test
