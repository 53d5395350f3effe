/*
 * Drives a store session with a seeded stream of random operations and compares the answers with a
 * std::map that receives the same changes. One generator feeds the choice of operation, the keys
 * and the values, so adding or moving a draw changes what follows. At each interval the file is
 * closed and opened again, which tests that the tree survives on disk. The first disagreement ends
 * the run with its reason in the result.
 */
#include "tools/pdbtool/soak.h"

#include "store/common/byte_order.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace pdbsoak {

// For the text ab the key has 4 * (2 + 2) = 16 bytes: payload, 0x61, 0x62 and a zero word left
// from the initial fill. Words are in the machine's own byte order.
std::string make_key(const std::string& text, std::uint32_t payload) {
  std::string key(4 * (text.size() + 2), '\0');
  std::memcpy(key.data(), &payload, 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through unsigned char keeps bytes above 127 positive instead of sign-extending them.
    const auto code = static_cast<std::int32_t>(static_cast<unsigned char>(text[i]));
    std::memcpy(key.data() + 4 * (i + 1), &code, 4);
  }
  return key;
}

std::uint32_t key_payload(const unsigned char* key) {
  std::uint32_t payload;
  std::memcpy(&payload, key, 4);
  return payload;
}

namespace {

class key_maker {
 public:
  explicit key_maker(std::mt19937& random) : random_(random) {}
  std::string next() {
    char text[160];
    std::snprintf(text, sizeof text, "qnp://host%u.example.org:%u/@srv%u/maps/region%u/sheet%u.map", pick(40),
                  7000 + pick(8), pick(5), pick(300), pick(100000));
    return text;
  }

 private:
  // The distribution includes both ends, so pick(8) gives 0 to 7, and n must not be 0.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
  std::mt19937& random_;
};

std::string make_value(std::mt19937& random, std::size_t largest) {
  // Mostly small records, some of a few kilobytes, a few up to the largest
  // the store takes, so that splits and merges meet every size.
  const unsigned roll = std::uniform_int_distribution<unsigned>(0, 999)(random);
  std::size_t length;
  if (roll < 900) {
    length = std::uniform_int_distribution<std::size_t>(8, 400)(random);
  } else if (roll < 990) {
    length = std::uniform_int_distribution<std::size_t>(400, 8000)(random);
  } else {
    length = std::uniform_int_distribution<std::size_t>(8000, largest)(random);
  }
  std::string value(length, '\0');
  const auto seed = static_cast<unsigned char>(random());
  // The pattern steps by 7 modulo 256: a seed of 250 gives 250, 1, 8.
  for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<char>(seed + i * 7);
  return value;
}

}  // namespace

result run(const options& o) {
  result r;
  // The model starts empty, so a file left at the path is removed before the first open.
  std::unique_ptr<store_session> store(o.kind == store_kind::pdb32 ? new_store32_session() : new_store64_session());
  ::unlink(o.path.c_str());
  if (!store->open(o.path)) {
    r.failure = "cannot make " + o.path;
    return r;
  }
  std::mt19937 random(o.seed);
  key_maker keys(random);
  std::map<std::string, std::string> model;
  std::vector<std::string> known;  // keys inserted at some time, for hits
  auto fail = [&](std::string what) {
    r.failure = std::move(what);
    return r;
  };
  // The store has to be closed before this reads the file by path. A sound file is not enough: it
  // must hold one tree with exactly the model's number of keys and no node out of reach.
  auto check_file = [&]() -> bool {
    r.last_check = check_store_file(o.path.c_str());
    ++r.checks;
    r.largest_file = std::max(r.largest_file, r.last_check.file_size);
    r.max_depth = std::max(r.max_depth, r.last_check.max_depth);
    if (!r.last_check.ok) return false;
    return r.last_check.nodes == model.size() && r.last_check.unreachable_nodes == 0 && r.last_check.trees == 1;
  };
  for (long op = 1; op <= o.operations; ++op) {
    const unsigned roll = std::uniform_int_distribution<unsigned>(0, 99)(random);
    // Once keys are known, about 7 draws in 10 reuse one. Deleted keys stay in the list, so
    // searches and deletes also meet absent keys and inserts bring keys back.
    const bool pick_known = !known.empty() && std::uniform_int_distribution<unsigned>(0, 9)(random) < 7;
    const std::string key =
        pick_known ? known[std::uniform_int_distribution<std::size_t>(0, known.size() - 1)(random)] : keys.next();
    const bool present = model.count(key) != 0;
    if (roll < 50) {
      ++r.inserts;
      const std::string value = make_value(random, store->largest_value());
      // A new key makes insert return true, so a result equal to present is the error: a present
      // key must give false, an absent one true.
      if (store->insert(key, value) == present) return fail("insert of " + key + " disagrees with the model");
      if (present) {
        ++r.duplicate_inserts;
      } else {
        model.emplace(key, value);
        // A key drawn from the list is in it already; adding it again would raise its chance of
        // being picked.
        if (!pick_known) known.push_back(key);
      }
    } else if (roll < 75) {
      ++r.searches;
      std::string value;
      const bool found = store->search(key, &value);
      if (found != present) return fail("search of " + key + " disagrees with the model");
      if (found) {
        ++r.hits;
        if (value != model[key]) return fail("the data record of " + key + " differs from the model");
      }
    } else {
      ++r.deletes;
      if (store->remove(key) != present) return fail("delete of " + key + " disagrees with the model");
      model.erase(key);
    }
    if (op % o.reopen_every == 0) {
      store->close();
      if (o.check_on_reopen && !check_file()) {
        return fail("after " + std::to_string(op) + " operations: " + describe(r.last_check) + " (model holds " +
                    std::to_string(model.size()) + " keys)");
      }
      if (!store->open(o.path)) return fail("cannot reopen " + o.path);
      ++r.reopens;
      // With an interval of 1000 this reports every 20000 operations.
      if (!o.quiet && op % (o.reopen_every * 20) == 0) {
        std::fprintf(stderr, "%ld operations, %zu keys, %s\n", op, model.size(), describe(r.last_check).c_str());
      }
    }
  }
  // Every key of the model is found with its value, then the file is
  // checked a last time.
  for (const auto& [key, value] : model) {
    std::string stored;
    if (!store->search(key, &stored) || stored != value) return fail("after the run " + key + " is lost or changed");
  }
  store->close();
  if (o.check_on_reopen && !check_file()) return fail("at the end: " + describe(r.last_check));
  r.live_keys = model.size();
  r.ok = true;
  return r;
}

}  // namespace pdbsoak
