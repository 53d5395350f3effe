// The other stores of the benchmark, set up without syncing to the disk.
#include "bench/bench_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <db.h>
#include <fcntl.h>
#include <gdbm.h>
#include <lmdb.h>
#include <sqlite3.h>

namespace store_bench {
namespace {

// For errors other than a key that is already there or missing. As it never returns, callers go on
// without an else branch.
[[noreturn]] void stop(const char* what, const char* detail) {
  std::fprintf(stderr, "bench_store: %s: %s\n", what, detail);
  std::exit(1);
}

// A table with the key as its primary key; every statement its own
// transaction, synchronous off.
class sqlite_store : public kv_store {
 public:
  // The order matters: the table must exist before the statements that name it can be compiled.
  // CREATE TABLE has no IF NOT EXISTS, so the directory must not hold an earlier file with this
  // table. WITHOUT ROWID keeps the rows in the primary key's own B-tree instead of a table plus an
  // index.
  explicit sqlite_store(const std::string& directory) {
    if (sqlite3_open((directory + "/sqlite.db").c_str(), &db_) != SQLITE_OK) stop("sqlite", sqlite3_errmsg(db_));
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID");
    prepare("INSERT OR IGNORE INTO kv VALUES (?, ?)", &insert_);
    prepare("SELECT v FROM kv WHERE k = ?", &select_);
    prepare("DELETE FROM kv WHERE k = ?", &delete_);
  }
  ~sqlite_store() override { close(); }
  const char* name() const override { return "SQLite"; }
  // SQLITE_STATIC binds the caller's bytes without copying them; they need to live only through
  // the step, and the next call binds anew before stepping. OR IGNORE lets a duplicate key finish
  // with SQLITE_DONE too, so the number of changed rows, 1 or 0, tells whether the key was added.
  bool insert(const std::string& key, unsigned value) override {
    sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 2, value);
    if (sqlite3_step(insert_) != SQLITE_DONE) stop("sqlite insert", sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
    return sqlite3_changes(db_) == 1;
  }
  // The column has to be read before the reset, which discards the row. The reset also ends the
  // read transaction that a statement stopped on a row would keep open. Any result but a row
  // counts as not found.
  bool lookup(const std::string& key, unsigned* value) override {
    sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(select_) == SQLITE_ROW;
    if (found) *value = static_cast<unsigned>(sqlite3_column_int64(select_, 0));
    sqlite3_reset(select_);
    return found;
  }
  // Deleting a missing key also ends with SQLITE_DONE; only the change count of 0 shows it.
  bool remove(const std::string& key) override {
    sqlite3_bind_text(delete_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(delete_) != SQLITE_DONE) stop("sqlite delete", sqlite3_errmsg(db_));
    sqlite3_reset(delete_);
    return sqlite3_changes(db_) == 1;
  }
  // The statements are finalized first, because sqlite3_close refuses with SQLITE_BUSY while any
  // is left and the connection would stay open.
  void close() override {
    if (db_ == nullptr) return;
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_finalize(delete_);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) stop("sqlite", error);
  }
  // The length of -1 makes SQLite read the text up to its terminating zero.
  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) stop("sqlite", sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// One write transaction per change, a reused read transaction per look-up;
// no syncs of data or meta pages.
class lmdb_store : public kv_store {
 public:
  // The map size, 2 GiB here, is the most the data file may grow to; a write past it fails with
  // MDB_MAP_FULL. The directory must already exist, since LMDB does not create it. The handle of
  // the unnamed database is opened in a transaction, and committing that makes it usable by the
  // later ones.
  explicit lmdb_store(const std::string& directory) {
    check(mdb_env_create(&env_));
    check(mdb_env_set_mapsize(env_, std::size_t{1} << 31));
    check(mdb_env_open(env_, directory.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0644));
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    check(mdb_dbi_open(txn, nullptr, 0, &dbi_));
    check(mdb_txn_commit(txn));
  }
  ~lmdb_store() override { close(); }
  const char* name() const override { return "LMDB"; }
  // A duplicate gives MDB_KEYEXIST, which is an answer and not an error; the transaction, empty
  // then, is still committed to end it. In that case LMDB points v at the stored data, which is
  // harmless as v is local.
  bool insert(const std::string& key, unsigned value) override {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{sizeof value, &value};
    const int rc = mdb_put(txn, dbi_, &k, &v, MDB_NOOVERWRITE);
    if (rc != 0 && rc != MDB_KEYEXIST) check(rc);
    check(mdb_txn_commit(txn));
    return rc == 0;
  }
  // The first call begins the read transaction; later ones renew it, which saves allocating it
  // again. The reset in between lets go of the snapshot, so that pages freed by later writes can
  // be reused and the next look-up sees current data. The value lies in the memory map and is
  // valid only while the transaction is active, so it is copied before the reset.
  bool lookup(const std::string& key, unsigned* value) override {
    if (read_ == nullptr) {
      check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_));
    } else {
      check(mdb_txn_renew(read_));
    }
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{};
    const int rc = mdb_get(read_, dbi_, &k, &v);
    if (rc == 0) std::memcpy(value, v.mv_data, sizeof *value);
    mdb_txn_reset(read_);
    return rc == 0;
  }
  // As with insert, a missing key is an ordinary result, and the transaction is committed either
  // way.
  bool remove(const std::string& key) override {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    const int rc = mdb_del(txn, dbi_, &k, nullptr);
    if (rc != 0 && rc != MDB_NOTFOUND) check(rc);
    check(mdb_txn_commit(txn));
    return rc == 0;
  }
  // A reset transaction still holds its handle, so it is aborted before the environment closes;
  // LMDB requires all transactions to have ended by then.
  void close() override {
    if (env_ == nullptr) return;
    if (read_ != nullptr) mdb_txn_abort(read_);
    mdb_env_close(env_);
    env_ = nullptr;
  }

 private:
  static void check(int rc) {
    if (rc != 0) stop("lmdb", mdb_strerror(rc));
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* read_ = nullptr;
};

// A hash file, opened without synchronous writes.
class gdbm_store : public kv_store {
 public:
  // GDBM_NEWDB replaces any file of that name with an empty one, and the block size of 0 leaves
  // the choice to the library.
  explicit gdbm_store(const std::string& directory) {
    db_ = gdbm_open((directory + "/gdbm.db").c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    if (db_ == nullptr) stop("gdbm", gdbm_strerror(gdbm_errno));
  }
  ~gdbm_store() override { close(); }
  const char* name() const override { return "GDBM"; }
  // Inside this class the bare name means the class itself, so the library's function needs the
  // leading colons. With GDBM_INSERT it returns 0 when stored, 1 when the key was there and a
  // negative number on failure.
  bool insert(const std::string& key, unsigned value) override {
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v{reinterpret_cast<char*>(&value), sizeof value};
    const int rc = ::gdbm_store(db_, k, v, GDBM_INSERT);
    if (rc < 0) stop("gdbm insert", gdbm_strerror(gdbm_errno));
    return rc == 0;
  }
  // gdbm_fetch returns memory from malloc that the caller owns, so it is freed once the value is
  // copied; a null dptr means there is no such key.
  bool lookup(const std::string& key, unsigned* value) override {
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    datum v = gdbm_fetch(db_, k);
    if (v.dptr == nullptr) return false;
    std::memcpy(value, v.dptr, sizeof *value);
    std::free(v.dptr);
    return true;
  }
  bool remove(const std::string& key) override {
    datum k{const_cast<char*>(key.data()), static_cast<int>(key.size())};
    return gdbm_delete(db_, k) == 0;
  }
  void close() override {
    if (db_ == nullptr) return;
    gdbm_close(db_);
    db_ = nullptr;
  }

 private:
  GDBM_FILE db_ = nullptr;
};

// A B-tree file without environment or transactions; closed without sync.
class bdb_store : public kv_store {
 public:
  // The null database name after the path makes the file hold a single unnamed database.
  explicit bdb_store(const std::string& directory) {
    if (db_create(&db_, nullptr, 0) != 0) stop("bdb", "db_create");
    const int rc = db_->open(db_, nullptr, (directory + "/bdb.db").c_str(), nullptr, DB_BTREE, DB_CREATE, 0644);
    if (rc != 0) stop("bdb", db_strerror(rc));
  }
  ~bdb_store() override { close(); }
  const char* name() const override { return "Berkeley DB"; }
  // DB_NOOVERWRITE turns a duplicate into DB_KEYEXIST and leaves the stored value as it was.
  bool insert(const std::string& key, unsigned value) override {
    DBT k = dbt(key.data(), key.size());
    DBT v = dbt(&value, sizeof value);
    const int rc = db_->put(db_, nullptr, &k, &v, DB_NOOVERWRITE);
    if (rc != 0 && rc != DB_KEYEXIST) stop("bdb insert", db_strerror(rc));
    return rc == 0;
  }
  // DB_DBT_USERMEM has the library write straight into the caller's variable, with ulen as its
  // room, so nothing is allocated or freed. Any nonzero result, a missing key included, returns
  // false.
  bool lookup(const std::string& key, unsigned* value) override {
    DBT k = dbt(key.data(), key.size());
    DBT v{};
    v.data = value;
    v.ulen = sizeof *value;
    v.flags = DB_DBT_USERMEM;
    return db_->get(db_, nullptr, &k, &v, 0) == 0;
  }
  bool remove(const std::string& key) override {
    DBT k = dbt(key.data(), key.size());
    return db_->del(db_, nullptr, &k, 0) == 0;
  }
  void close() override {
    if (db_ == nullptr) return;
    db_->close(db_, DB_NOSYNC);
    db_ = nullptr;
  }

 private:
  // Berkeley DB requires the unused fields of a DBT to be zero, hence the braces. The bytes are
  // not copied, so the data must outlive the call the DBT is used in; the const_cast is needed
  // because the field is not const.
  static DBT dbt(const void* data, std::size_t size) {
    DBT d{};
    d.data = const_cast<void*>(data);
    d.size = static_cast<u_int32_t>(size);
    return d;
  }
  DB* db_ = nullptr;
};

}  // namespace

// These four functions are all that the file exports; the classes stay in the unnamed namespace.
// Their signature has to match the opener type that run_store takes.
std::unique_ptr<kv_store> open_sqlite(const std::string& directory) { return std::make_unique<sqlite_store>(directory); }
std::unique_ptr<kv_store> open_lmdb(const std::string& directory) { return std::make_unique<lmdb_store>(directory); }
std::unique_ptr<kv_store> open_gdbm(const std::string& directory) { return std::make_unique<gdbm_store>(directory); }
std::unique_ptr<kv_store> open_bdb(const std::string& directory) { return std::make_unique<bdb_store>(directory); }

}  // namespace store_bench
