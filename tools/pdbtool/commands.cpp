/*
 * Reads each command's arguments, then works on the store file they name. Making a store and
 * adding a record go through the store libraries, with separate branches for the 32-bit and 64-bit
 * layouts. The listing reads the raw bytes itself, while checking and soaking hand over to other
 * modules and print what comes back. Arguments are tested before the file is touched, so a usage
 * error leaves it unchanged.
 */
#include "tools/pdbtool/commands.h"

#include "runtime/memory/d_alloc.h"
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/common/kill_point.h"
#include "store/pdb32/pdb.h"
#include "store/pdb64/pdb64.h"
#include "tools/pdbtool/soak.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pdbtool {
namespace {

// A whole decimal number, or false.
bool parse_number(const char* text, unsigned long long* out) {
  // An empty string has to be caught here: strtoull would find no digits, leave end at the
  // terminator and look like a successful 0.
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Trailing text leaves end short of the terminator, so 12x is refused. The sign has its own test
  // because strtoull turns -1 into the largest value without setting errno.
  if (errno != 0 || *end != 0 || text[0] == '-') return false;
  *out = value;
  return true;
}

// The value after a flag, or false when it is missing or not a number.
bool number_after(int argc, char** argv, int* i, unsigned long long* out) {
  if (*i + 1 >= argc || !parse_number(argv[*i + 1], out)) {
    std::fprintf(stderr, "pdbtool: %s takes a number\n", argv[*i]);
    return false;
  }
  // Steps onto the number, so that the caller's own increment goes on to the next flag. On failure
  // the index stays at the flag.
  ++*i;
  return true;
}

}  // namespace

int new_store(int argc, char** argv, bool wide) {
  if (argc < 1) return 2;
  unsigned long long owner = wide ? 31 : 11;
  const char* charset = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--owner") == 0) {
      // Tested at full width because the cast below keeps 32 bits: 4294967296 would become owner
      // 0.
      if (!number_after(argc, argv, &i, &owner) || owner > 0xffffffffull) return 2;
    } else if (std::strcmp(argv[i], "--charset") == 0 && i + 1 < argc) {
      charset = argv[++i];
      if (std::strlen(charset) > 7) {
        std::fprintf(stderr, "pdbtool: a character set name has at most 7 characters\n");
        return 2;
      }
    } else {
      return 2;
    }
  }
  // O_EXCL asks for failure when the file already exists, so that an existing store is not taken
  // for a new one.
  const int flags = O_RDWR | O_CREAT | O_EXCL;
  if (wide) {
    pdb64* db = open_filespace64(argv[0], flags, 0644, kPdb64ManageFreeSpace, static_cast<std::uint32_t>(owner), charset);
    if (db == nullptr) {
      std::fprintf(stderr, "pdbtool: cannot make %s: %s\n", argv[0], std::strerror(errno));
      return 1;
    }
    close_filespace64(db);
  } else {
    pdb* db = open_filespace(argv[0], flags, 0644, kPdbManageFreeSpace, static_cast<std::uint32_t>(owner), charset, 0, 0);
    if (db == nullptr) {
      std::fprintf(stderr, "pdbtool: cannot make %s: %s\n", argv[0], std::strerror(errno));
      return 1;
    }
    close_filespace(db);
  }
  return 0;
}

// Both branches allocate space for header and body, build the whole record in memory, then write
// it at the allocated position. The header takes 16 bytes in the 64-bit layout and 4 in the other.
int put_record(int argc, char** argv, bool wide) {
  unsigned long long body = 0;
  unsigned long long type = 1024;
  if (argc < 2 || !parse_number(argv[1], &body)) return 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--type") == 0) {
      if (!number_after(argc, argv, &i, &type) || type < 261 || type > 0xffff) {
        std::fprintf(stderr, "pdbtool: a record type of the user's lies in 261..65535\n");
        return 2;
      }
    } else {
      return 2;
    }
  }
  if (wide) {
    // The record is allocated through a signed 32-bit size. The largest body plus its 16 header
    // bytes makes 0x7fff0000, still below 0x7fffffff.
    if (body > 0x7fff0000ull - 16) {
      std::fprintf(stderr, "pdbtool: a body of at most %llu bytes\n", 0x7fff0000ull - 16);
      return 2;
    }
    pdb64* db = open_filespace64(argv[0], O_RDWR, 0644, kPdb64ManageFreeSpace, 31, nullptr);
    if (db == nullptr) {
      std::fprintf(stderr, "pdbtool: cannot open %s as a 64-bit store\n", argv[0]);
      return 1;
    }
    // The logical length counts the header too, so a body of 100 gives 116.
    const std::uint64_t logical = body + 16;
    pdb64_logical_header header{};
    header.type = static_cast<std::uint16_t>(type);
    header.length = logical;
    const std::uint64_t at = alloc_filespace64(db, &header);
    auto* record = static_cast<unsigned char*>(d_calloc(1, static_cast<std::int32_t>(logical)));
    put_be16(record, static_cast<std::uint16_t>(type));
    put_be64(record + 8, logical);
    // Fills the body with a repeating count: offset 255 holds 255 and offset 256 holds 0 again.
    for (std::uint64_t i = 0; i < body; ++i) record[16 + i] = static_cast<unsigned char>(i);
    // Position 0 stands for a failed allocation, and that test comes first so that nothing is
    // written there.
    const bool written = at != 0 && write_filespace64f(db, at, record) >= 0;
    d_f_ree(record);
    close_filespace64(db);
    if (!written) return 1;
    std::printf("record at %llu: L %llu, %u-byte header, P %llu\n", static_cast<unsigned long long>(at),
                static_cast<unsigned long long>(logical), pdb64_header_size(logical),
                static_cast<unsigned long long>(pdb64_physical_length(logical)));
    return 0;
  }
  if (body + 4 > kPdbMaxRecord) {
    std::fprintf(stderr, "pdbtool: a 32-bit store record holds at most %u body bytes\n", kPdbMaxRecord - 4);
    return 2;
  }
  pdb* db = open_filespace(argv[0], O_RDWR, 0644, kPdbManageFreeSpace, 11, nullptr, 0, 0);
  if (db == nullptr) {
    std::fprintf(stderr, "pdbtool: cannot open %s as a 32-bit store\n", argv[0]);
    return 1;
  }
  // The 4 header bytes are included: a body of 100 is stored with length 104.
  const auto length = static_cast<std::uint16_t>(body + 4);
  const pdb_record_header header{static_cast<std::uint16_t>(type), length};
  const std::uint32_t at = alloc_filespace(db, &header);
  record_buffer* buffer = new_record_buffer(at, length);
  put_be16(buffer->bytes(), static_cast<std::uint16_t>(type));
  put_be16(buffer->bytes() + 2, length);
  for (unsigned i = 0; i < body; ++i) buffer->bytes()[4 + i] = static_cast<unsigned char>(i);
  const bool written = at != 0 && write_filespace(db, buffer) == length;
  d_f_ree(buffer);
  close_filespace(db);
  if (!written) return 1;
  std::printf("record at %u: length %u\n", at, length);
  return 0;
}

int check(int argc, char** argv) {
  if (argc != 1) return 2;
  // Only a file that can be read can be judged: a missing or unreadable
  // one is said to be so, never called damaged.
  const int fd = ::open(argv[0], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      std::fprintf(stderr, "pdbtool: %s is missing: no such file\n", argv[0]);
    } else {
      std::fprintf(stderr, "pdbtool: cannot open %s: %s\n", argv[0], std::strerror(error));
    }
    return 1;
  }
  struct stat st;
  // A directory can be opened for reading too, so the file type is asked of the open descriptor
  // before the path goes to the checker.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    std::fprintf(stderr, "pdbtool: %s is not a file\n", argv[0]);
    return 1;
  }
  const store_check_result result = check_store_file(argv[0]);
  std::printf("%s\n", describe(result).c_str());
  return result.ok ? 0 : 1;
}

// Walks the file from offset 0, each record's length giving the start of the next. A bad header
// ends the walk with status 1, because nothing after it can be located. An empty file lists
// nothing and returns 0.
int dump(int argc, char** argv) {
  if (argc != 1) return 2;
  const int fd = ::open(argv[0], O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "pdbtool: cannot open %s: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  struct stat st;
  ::fstat(fd, &st);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char version[8] = {};
  // The version text at offset 8 selects the layout, and a file too short to supply all 8 bytes is
  // read as 32-bit. The comparison ends by the seventh byte, so the bytes read need no terminator
  // of their own.
  const bool wide = ::pread(fd, version, 8, 8) == 8 && std::strcmp(reinterpret_cast<char*>(version), "64-0.5") == 0;
  std::uint64_t at = 0;
  int status = 0;
  while (at < size) {
    unsigned char bytes[12] = {};
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(at));
    std::uint16_t type = 0;
    std::uint64_t physical = 0;
    unsigned header = 4;
    bool sound;
    if (wide) {
      sound = got > 0 && pdb64_decode_header(bytes, static_cast<std::uint64_t>(got), &type, &physical, &header);
    } else {
      // A length counts its own 4 header bytes, so less than 4 is impossible; a 0 would also keep
      // the loop at the same offset for ever.
      sound = got >= 4 && get_be16(bytes + 2) >= 4;
      type = get_be16(bytes);
      physical = get_be16(bytes + 2);
    }
    // The offset is below size here, so the subtraction cannot wrap. With size 100 and offset 96,
    // a length of 8 exceeds the 4 bytes left and is damage.
    if (!sound || physical > size - at) {
      std::printf("%12llu  damaged record header\n", static_cast<unsigned long long>(at));
      status = 1;
      break;
    }
    std::printf("%12llu  type %5u  length %llu  (%u-byte header)\n", static_cast<unsigned long long>(at), type,
                static_cast<unsigned long long>(physical), header);
    at += physical;
  }
  ::close(fd);
  return status;
}

int soak(int argc, char** argv, bool wide) {
  if (argc < 1) return 2;
  pdbsoak::options o;
  o.path = argv[0];
  o.kind = wide ? store_kind::pdb64 : store_kind::pdb32;
  for (int i = 1; i < argc; ++i) {
    unsigned long long value = 0;
    if (std::strcmp(argv[i], "--ops") == 0) {
      if (!number_after(argc, argv, &i, &value)) return 2;
      o.operations = static_cast<long>(value);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      if (!number_after(argc, argv, &i, &value)) return 2;
      o.seed = static_cast<unsigned>(value);
    } else if (std::strcmp(argv[i], "--reopen") == 0) {
      // Zero is refused because the soak divides the operation number by this interval.
      if (!number_after(argc, argv, &i, &value) || value == 0) return 2;
      o.reopen_every = static_cast<long>(value);
    } else if (std::strcmp(argv[i], "--no-check") == 0) {
      o.check_on_reopen = false;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      o.quiet = false;
    } else {
      return 2;
    }
  }
  const pdbsoak::result r = pdbsoak::run(o);
  // The counts are printed before the outcome is tested, so a failed run shows how far it came.
  std::printf("%s soak: %ld inserts (%ld of present keys), %ld searches (%ld hits), %ld deletes, %ld reopens, "
              "%ld whole-file checks, %llu keys at the end, largest file %llu bytes, deepest tree %llu, %llu store writes\n",
              wide ? "64-bit" : "32-bit", r.inserts, r.duplicate_inserts, r.searches, r.hits, r.deletes, r.reopens,
              r.checks, static_cast<unsigned long long>(r.live_keys), static_cast<unsigned long long>(r.largest_file),
              static_cast<unsigned long long>(r.max_depth), static_cast<unsigned long long>(store_writes_made));
  if (!r.ok) {
    std::printf("FAILED: %s\n", r.failure.c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace pdbtool
