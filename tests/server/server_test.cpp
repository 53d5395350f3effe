// The data server in this process on a free loopback port, over a copy of
// the built-in catalogue, spoken to over real sockets by connect
// interpreters as the viewer's sessions speak: SetAgent, the prefix and
// time-out questions, Get in its modes, batches, MPRouting; the request
// log; and what a peer may not do.
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "server/data_server.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using interp_test::eval_text_value;
using interp_test::in_task;
using interp_test::printed;

namespace {

struct fixture {
  data_server server;
  std::string dir;  // the temporary folder holding the rest
  std::string root;
  std::string log_path;
  std::string outside;
  int port = 0;
};

// The runtime is brought up once per process, on the clock its first
// user asks for. The server is spoken to over real sockets, so this
// binary's runtime runs on the real clock whichever test comes first
// (a test that asks for none would otherwise bring it up on the virtual
// clock, and every later wait on a socket would run out of virtual time
// at once).
fixture* existing_fixture = nullptr;

class RealClockRuntime : public ::testing::Environment {
 public:
  void SetUp() override { interp_test::start(true); }
  // Each test process copies the catalogue; the copy goes with the process.
  void TearDown() override;
};
const ::testing::Environment* const kRealClockRuntime = ::testing::AddGlobalTestEnvironment(new RealClockRuntime);

// One server for the whole binary: its environments are process-wide.
fixture* server_fixture() {
  static fixture* f = nullptr;
  if (f != nullptr) return f;
  f = new fixture;
  existing_fixture = f;
  char pattern[] = "/tmp/dataserver-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return f;
  f->dir = pattern;
  f->root = std::string(pattern) + "/catalogue";
  f->log_path = std::string(pattern) + "/requests.log";
  f->outside = std::string(pattern) + "/outside";
  fs::copy(DEFAULT_CATALOGUE, f->root, fs::copy_options::recursive);
  fs::create_directories(f->outside);
  std::ofstream(f->outside + "/secret.crd") << "(secret)\n";
  std::ofstream(f->outside + "/secret.crd.meta") << "((meta (secret)))\n";
  // A link out of the catalogue, as a file and as a folder.
  fs::create_symlink(f->outside + "/secret.crd.meta", f->root + "/world/escape.crd.meta");
  fs::create_symlink(f->outside, f->root + "/out");
  interp_test::start(true);
  in_task([&] {
    if (!f->server.catalogue.open(f->root) || !f->server.log.open(f->log_path)) return;
    if (!init_data_server(&f->server).empty()) return;
    f->port = open_data_server_listener(&f->server, "127.0.0.1", 0);
  });
  return f;
}

void RealClockRuntime::TearDown() {
  if (existing_fixture == nullptr || existing_fixture->dir.empty()) return;
  std::error_code ignored;
  fs::remove_all(existing_fixture->dir, ignored);
}

// A connect interpreter to the server, bound to "b" in a new environment.
qnisp_env* client_env(int port) {
  qnisp_env* caller = new_env(Env1);
  qn_sexp* id = eval_text_value(
      caller, "(OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port " + std::to_string(port) + "))");
  if (get_type(id) != SEXP_INTEGER) return nullptr;
  set_env(caller, interp_test::LStr("b"), id);
  return caller;
}

std::string remote(qnisp_env* caller, const std::string& form) {
  return printed(eval_text_value(caller, "(Remote b " + form + ")"));
}

void close_client(qnisp_env* caller) { eval_text_value(caller, "(CloseInterpreter b)"); }

std::vector<std::string> log_lines() {
  std::ifstream in(server_fixture()->log_path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    f_ = server_fixture();
    ASSERT_GT(f_->port, 0) << "the server did not start";
  }
  fixture* f_ = nullptr;
};

struct exchange {
  const char* form;
  std::vector<const char*> wanted;  // substrings of the printed answer, in order
};

void expect_answers(qnisp_env* caller, const std::vector<exchange>& rows) {
  for (const exchange& row : rows) {
    std::string answer = remote(caller, row.form);
    std::size_t at = 0;
    for (const char* piece : row.wanted) {
      std::size_t found = answer.find(piece, at);
      EXPECT_NE(found, std::string::npos) << row.form << "\n  answer: " << answer.substr(0, 400) << "\n  wanted: " << piece;
      if (found != std::string::npos) at = found + std::string(piece).size();
    }
  }
}

TEST_F(Server, SessionProtocolForms) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    expect_answers(caller, {
        {"(GetPrefixMode \".crd\")", {"((\".crd\" \"standard\" () () (\"Get\")))"}},
        {"(GetQNIinfo 0)", {"(connection-timeout ", ") (silent-timeout "}},
        {"(GetQNIinfo 3)", {"0x80040503"}},
        {"(GetSize (list \"ab\" 1 (list 2.0)))", {"18"}},
        // Before SetAgent there is no Get.
        {"(Get \"/world/world.crd\")", {"0x80030705"}},
        {"([SetAgent client=\"test client\"] \"nobody\" \"user\")", {"0x8004070c", "undefined agent", "nobody"}},
        {"([SetAgent client=\"test client\"] \"standard\" \"user\")", {"(agent \"standard\" \"user\")"}},
        {"([GetVersion layer=\"standard\"])", {"(\"standard\" \"keldar-dataserver\"", "\"1.0\""}},
        {"([GetVersion layer=\"nothing\"])", {"()"}},
        // Routing belongs to its own agent.
        {"(MPRouting \"a\" \"b\")", {"0x80030705"}},
    });
    close_client(caller);
  }, 120));
}

TEST_F(Server, GetInItsModes) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    std::string origin = "qnp://127.0.0.1:" + std::to_string(f_->port);
    std::string chi_record = "(record (dest \"" + origin + "/japan/jp-tm.crd\") (src \"" + origin + "/world/world.crd\")";
    expect_answers(caller, {
        {"(SetAgent \"standard\" \"user\")", {"(agent"}},
        {"([Get mode=\"meta\"] \"/world/world.crd\")",
         {"((meta", "(category \"coordinate\")", "([file type=\"globe-sur;ellipsoid;GRS80;6378.137;6356.752;math\"])",
          "([file type=\"e2d\"])", "(mr ((-180.", "([base-unit uri=\"../units/degree.bu\" unit=\"deg\"])"}},
        {"(Get \"/world/world.crd\")", {"((coordinate (initial)))"}},
        {"([Get mode=\"data\"] \"/world/world.crd?ignored=1\")", {"((coordinate (initial)))"}},
        {"([Get mode=\"children\"] \"/japan/jp-tm.crd\")", {"((cindex 1) ", chi_record.c_str(), "(dp 1)", "/local/site.crd\")"}},
        {"(Get \"/japan/jp-tm.crd.chi\")", {"((cindex 1) ", chi_record.c_str()}},
        {"([Get mode=\"children\"] \"/world/world.crd\")",
         {"((cindex 1) (record (dest \"", "/vector/countries/", "/maps/world_world.map\")", "/world/coast_c.vct\")",
          "/world/coast_l.vct\")", "/world/cities.vct\")"}},
        // Lump lists name this server; without a second port the second
        // world lump is on this one too.
        {"([Get mode=\"lump\"] \"/world/world.crd\")",
         {"((lumps) (entry \"", origin.c_str(), "/lumps/world/index.pmd\" \"/lumps/world/\" 1 1 9) (entry \"", origin.c_str(),
          "/lumps/places/index.pmd\" \"/lumps/places/\" 1 2 9))"}},
        {"([Get mode=\"lump\"] \"/lumps/japan/index.pmd\")", {"((lump) (entry \"", origin.c_str(), "(option (lump \"/lumps/japan/\")))"}},
        {"([Get mode=\"lump\"] \"/local/site.crd\")", {"((lumps))"}},
        {"([Get mode=\"lump\"] \"/maps/world_jp-tm.map\")", {"0x80040503", "no such file"}},
        {"([Get mode=\"meta\"] \"/maps/world_jp-tm.map\")", {"(src \"../world/world.crd\")", "(dest \"../japan/jp-tm.crd\")"}},
        {"(Get \"/maps/world_jp-tm.map\")",
         {"((map (point-map \"p0\" (quote (128.000000  30.000000 )) (quote (", "(triangle-map \"p0\" \"p1\" \"p6\")",
          "(horizontal-affen (quote ((87471."}},
        {"(Get \"/units/degree.bu\")", {"((UnitSystem ([System name=\"deg\" dim=\"l\"] 111319.490793  1)))"}},
        {"(TypeOf (car (cdr (car (cdr (car (Get \"/vector/cities/tokyo.vct\")))))))", {"\"raw\""}},
        {"([Get mode=\"meta\"] \"/luster/tokyo.lst\")", {"(category \"luster\")", "([file type=\"r64\"] \"tokyo.r64\")", "(r64 (type \"G\") (rect (16 16)) (level 1))"}},
        // Refusals: escapes, missing files, unknown modes, wrong types.
        {"(Get \"/../world/world.crd\")", {"0x80040503", "invalid path"}},
        {"(Get \"world/world.crd\")", {"0x80040503", "invalid path"}},
        {"([Get mode=\"meta\"] \"/world/escape.crd\")", {"0x80040503", "symbolic link"}},
        {"(Get \"/out/secret.crd\")", {"0x80040503", "symbolic link"}},
        {"(Get \"/etc/passwd\")", {"0x80040503", "no such file"}},
        {"([Get mode=\"tile\"] \"/world/world.crd\")", {"0x80040503", "unknown mode", "tile"}},
        {"(Get 12)", {"0x80030806"}},
    });
    close_client(caller);
  }, 120));
}

// The metadata agent's own forms; which resources a beam's queries
// answer is compared with a reference over pmd.qn by pmd_query_test.py.
TEST_F(Server, MetadataAgentAnswersLumpStatusAndRefusesWhatIsNoLump) {
  std::string deep = "(pmd-query \"/lumps/world/\" (quote ((0 0) (1 1))) 1 1 (quote ";
  for (int i = 0; i < 100; ++i) deep += "(NOT ";
  deep += "1" + std::string(100, ')') + "))";
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    expect_answers(caller, {
        {"(GetPrefixMode \"pmd\")", {"((\"pmd\" \"qzpmd.get\" () () (\"Get\")))"}},
        {"(SetAgent \"qzpmd.get\" \"user\")", {"(agent \"qzpmd.get\" \"user\")"}},
        {"(pmd-status \"/lumps/world/db.pmd\")",
         {"((mr ((-180.000000deg  -90.000000deg ) (180.000000deg  90.000000deg ))) (v 0.000000deg  1000000.000000deg ))"}},
        {"(pmd-status \"/lumps/japan/db.pmd\")", {"((mr ((-870086.", "m ", "(v 0.000050m  10.000000m ))"}},
        // The status file is named by the database path and "db.pmd".
        {"(pmd-status \"/lumps/world/\")", {"0x80040503", "no such lump"}},
        {"(pmd-status \"/lumps/elsewhere/db.pmd\")", {"0x80040503", "no such lump"}},
        {"(pmd-status 7)", {"0x80030806"}},
        {"(pmd-query \"/lumps/world/\" (quote ((0 0) (1 1))) 1 1 1)", {"((\"", "/world/world.crd\""}},
        {"(pmd-query \"/lumps/world/\" (quote (0 0)) 1 1 1)", {"0x80030806"}},
        {"(pmd-query \"/lumps/none/\" (quote ((0 0) (1 1))) 1 1 1)", {"0x80040503", "no such lump"}},
        {"(pmd-query \"/lumps/world/\" (quote ((0 0) (1 1))) 1 1 (quote (AND 1)))", {"0x80040503", "malformed query"}},
        // Nesting beyond the bound is malformed, not a deep recursion.
        {deep.c_str(), {"0x80040503", "malformed query"}},
        // The file agent has no metadata forms, and this one no routing.
        {"(MPRouting \"a\" \"b\")", {"0x80030705"}},
    });
    close_client(caller);
    caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    expect_answers(caller, {{"(SetAgent \"standard\" \"user\")", {"(agent"}},
                            {"(pmd-status \"/lumps/world/db.pmd\")", {"0x80030705"}}});
    close_client(caller);
  }, 120));
  bool logged = false;
  for (const std::string& line : log_lines())
    logged = logged || (line.find("op=pmd-status") != std::string::npos && line.find("/lumps/japan/db.pmd") != std::string::npos);
  EXPECT_TRUE(logged);
}

TEST_F(Server, CountryVectorsCarryTheirTrailerStreamWhole) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    remote(caller, "(SetAgent \"standard\" \"user\")");
    std::string file;
    for (const auto& entry : fs::directory_iterator(f_->root + "/vector/countries"))
      if (entry.path().extension() == ".vct" && (file.empty() || entry.path().string() < file)) file = entry.path();
    ASSERT_FALSE(file.empty());
    std::string request = file.substr(f_->root.size());
    std::uintmax_t bytes = fs::file_size(file);
    // (vector (p2d-trailer #N#...)): the raw value's length is N, in hex.
    std::ifstream in(file);
    std::string head;
    std::getline(in, head, '#');
    std::string length;
    std::getline(in, length, '#');
    unsigned long raw_bytes = std::stoul(length, nullptr, 16);
    ASSERT_GT(raw_bytes, 100u);
    ASSERT_GT(bytes, raw_bytes);
    std::string answer = remote(caller, "(GetSize (car (cdr (car (cdr (car (Get \"" + request + "\")))))))");
    EXPECT_EQ(answer, std::to_string(raw_bytes)) << "the raw trailer stream arrives with every byte";
    close_client(caller);
  }, 120));
}

// A picture is no QN: Get answers its bytes as a list of raw values,
// logged as a Get of data like any other.
TEST_F(Server, PictureFilesArriveAsRawPiecesWhoseJoinIsTheFile) {
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919u) >> 3);
  std::ofstream(f_->root + "/icons/big.JPG", std::ios::binary) << big;
  std::ifstream gif_in(f_->root + "/icons/city.gif", std::ios::binary);
  const std::string gif((std::istreambuf_iterator<char>(gif_in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(gif.substr(0, 6), "GIF89a");
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    remote(caller, "(SetAgent \"standard\" \"user\")");
    struct Case {
      const char* path;
      const std::string* bytes;
      int pieces;
    } cases[] = {{"/icons/city.gif", &gif, 1}, {"/icons/big.JPG", &big, 3}};
    for (const Case& c : cases) {
      const std::size_t before = log_lines().size();
      qn_sexp* answer = eval_text_value(caller, std::string("(Remote b (Get \"") + c.path + "\"))");
      std::string joined;
      int pieces = 0;
      for (qn_sexp* cell = answer; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
        qn_sexp* piece = as_pair(cell)->car;
        ASSERT_EQ(get_type(piece), SEXP_RAW) << c.path;
        joined.append(reinterpret_cast<const char*>(as_raw(piece)->data), as_raw(piece)->length);
        ++pieces;
      }
      EXPECT_EQ(pieces, c.pieces) << c.path;
      EXPECT_TRUE(joined == *c.bytes) << c.path << ": " << joined.size() << " bytes of " << c.bytes->size();
      std::vector<std::string> lines = log_lines();
      ASSERT_EQ(lines.size(), before + 1) << c.path;
      EXPECT_NE(lines.back().find("Get:data"), std::string::npos) << lines.back();
    }
    // Meta of a picture stays a QN read (and there is none).
    EXPECT_NE(remote(caller, "([Get mode=\"meta\"] \"/icons/city.gif\")").find("no such file"), std::string::npos);
    close_client(caller);
  }, 120));
}

TEST_F(Server, BatchesAnswerInOrderAndAreLoggedOnce) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    remote(caller, "(SetAgent \"standard\" \"loader\")");
    std::size_t before = log_lines().size();
    std::string answer = remote(caller,
                                "(List ([Get mode=\"meta\"] \"/world/world.crd\") ([Get mode=\"meta\"] \"/vector/cities/tokyo.vct\")"
                                " (Get \"/world/world.crd\") (Get \"/vector/cities/tokyo.vct\"))");
    std::size_t world_meta = answer.find("(category \"coordinate\")");
    std::size_t tokyo_meta = answer.find("(category \"vector\")");
    std::size_t world_data = answer.find("(coordinate (initial))");
    std::size_t tokyo_data = answer.find("(vector (p2d-trailer", world_data);
    ASSERT_NE(tokyo_data, std::string::npos) << answer.substr(0, 300);
    EXPECT_LT(world_meta, tokyo_meta);
    EXPECT_LT(tokyo_meta, world_data);
    EXPECT_LT(world_data, tokyo_data);
    // One failing form fails the batch, as the library's List does.
    EXPECT_NE(remote(caller, "(List (Get \"/world/world.crd\") (Get \"/none.crd\"))").find("no such file"),
              std::string::npos);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_NE(lines[before].find("\tagent=standard\tuser=loader\top=List\tbatch=4\tmeta=2 data=2 children=0\tactive=1\tform=(List"),
              std::string::npos)
        << lines[before];
    EXPECT_NE(lines[before + 1].find("\top=List\tbatch=2\tmeta=0 data=2 children=0\t"), std::string::npos)
        << lines[before + 1];
    close_client(caller);
  }, 120));
}

TEST_F(Server, OversizeBatchIsRefusedBeforeAnyFormIsServed) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    remote(caller, "(SetAgent \"standard\" \"user\")");
    std::string big = "(List";
    for (int i = 0; i <= kMaxBatchForms; ++i) big += " (Get \"/world/world.crd\")";
    big += ")";
    std::size_t before = log_lines().size();
    std::string answer = remote(caller, big);
    EXPECT_NE(answer.find("0x80040503"), std::string::npos) << answer.substr(0, 200);
    EXPECT_NE(answer.find("too large"), std::string::npos) << answer.substr(0, 200);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1) << "no Get of the batch was served";
    EXPECT_NE(lines.back().find("\top=List\tbatch=513\trefused=too-large"), std::string::npos) << lines.back();
    // A path over the limit is refused too.
    answer = remote(caller, "(Get \"/" + std::string(kMaxRequestPath, 'a') + "\")");
    EXPECT_NE(answer.find("too large"), std::string::npos) << answer.substr(0, 200);
    close_client(caller);
  }, 120));
}

TEST_F(Server, RoutingAnswersThePathBetweenTwoCoordinates) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    remote(caller, "(SetAgent \"qzstd\" \"user\")");
    std::string origin = "qnp://127.0.0.1:" + std::to_string(f_->port);
    std::string site = origin + "/local/site.crd";
    std::string world = origin + "/world/world.crd";
    std::string expected = "(\"" + site + "\" \"" + origin + "/maps/site_jp-tm.map\" \"" + origin +
                           "/japan/jp-tm.crd\" \"" + origin + "/maps/world_jp-tm.map\" \"" + world + "\")";
    EXPECT_EQ(remote(caller, "(MPRouting \"" + site + "\" \"" + world + "\")"), expected);
    std::string back = remote(caller, "([MPRouting trigger=\"on\"] \"" + world + "\" \"" + site + "\")");
    EXPECT_EQ(back.rfind("(\"" + world + "\" \"" + origin + "/maps/world_jp-tm.map\"", 0), 0u) << back;
    EXPECT_NE(remote(caller, "(MPRouting \"" + site + "\" \"" + origin + "/nowhere.crd\")").find("no route"),
              std::string::npos);
    std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 2].find("\tagent=qzstd\tuser=user\top=MPRouting\tbatch=1\tactive=1\tform=([MPRouting trigger=\"on\"]"),
              std::string::npos)
        << lines[lines.size() - 2];
    close_client(caller);
  }, 120));
}

// What a peer sends can reach only the server's forms and pure builtins:
// file, process, interpreter and settings builtins are not bound at all,
// definitions stay on their connection, and the shared tables cannot be
// assigned to.
TEST_F(Server, PeersReachNothingButTheServersForms) {
  ASSERT_TRUE(in_task([&] {
    std::string victim = f_->root + "/world/world.crd";
    std::string made = "/tmp/dataserver-peer-" + std::to_string(getpid());
    // A file left by an earlier process that had the same id would read as
    // one a peer made.
    fs::remove(made);
    qnisp_env* a = client_env(f_->port);
    qnisp_env* b = client_env(f_->port);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    remote(a, "(SetAgent \"standard\" \"user\")");
    const char* undefined = "0x80030705";
    expect_answers(a, {
        {("(Rm \"" + victim + "\")").c_str(), {undefined}},
        {("(Shell \"touch " + made + "\")").c_str(), {undefined}},
        {("(shell \"touch " + made + "\")").c_str(), {undefined}},
        {("(Save \"" + made + "\" 1)").c_str(), {undefined}},
        {"(Load \"/etc/hostname\")", {undefined}},
        {"(OpenInterpreter \"accept\" () (Port 9555))", {undefined}},
        {"(Exit)", {undefined}},
        {"(Env0 (Exit))", {undefined}},
        {"(CurrentEnvironment)", {undefined}},
        {"(set Get 1)", {undefined}},
        {"(While 1 1)", {undefined}},
        {"(For (i 0 1000000000) 1)", {undefined}},
        {"(while 1 1)", {undefined}},
        {"(SetLogPath \"/tmp\")", {undefined}},
        {"(PrintStd file=\"y\" 1)", {undefined}},
        {"(Sequence Env0 (Define qv-event 1))", {undefined}},
        {"(Sequence () (Define qv-event 1) (+ qv-event 1))", {"2"}},
        {"(+ 40 2)", {"42"}},
        {"(StringLength \"abc\")", {"3"}},
    });
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(made));
    // The definition stayed on the first connection; Get still works on
    // the second.
    remote(b, "(SetAgent \"standard\" \"user\")");
    EXPECT_NE(remote(b, "(+ qv-event 1)").find(undefined), std::string::npos);
    EXPECT_NE(remote(b, "(Get \"/world/world.crd\")").find("(coordinate (initial))"), std::string::npos);
    close_client(a);
    close_client(b);
  }, 120));
}

TEST_F(Server, EveryAnsweredFormIsLoggedWithItsConnection) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    std::size_t before = log_lines().size();
    remote(caller, "(GetPrefixMode \".map\")");
    remote(caller, "(SetAgent \"standard\" \"someone\")");
    remote(caller, "([Get mode=\"meta\"] \"/maps/world_jp-tm.map\")");
    remote(caller, "(Get \"/maps/world_jp-tm.map\")");
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 4);
    struct row {
      const char* fields;
    };
    const row rows[] = {
        {"\tagent=-\tuser=-\top=GetPrefixMode\tbatch=1\tactive=1\tform=(GetPrefixMode \".map\")"},
        {"\tagent=-\tuser=-\top=SetAgent\tbatch=1\tactive=1\tform=(SetAgent \"standard\" \"someone\")"},
        {"\tagent=standard\tuser=someone\top=Get:meta\tbatch=1\tactive=1\tform=([Get mode=\"meta\"] \"/maps/world_jp-tm.map\")"},
        {"\tagent=standard\tuser=someone\top=Get:data\tbatch=1\tactive=1\tform=(Get \"/maps/world_jp-tm.map\")"},
    };
    std::string connection;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string& line = lines[before + i];
      EXPECT_NE(line.find(rows[i].fields), std::string::npos) << line;
      std::size_t at = line.find("\tconn=");
      ASSERT_NE(at, std::string::npos);
      std::string id = line.substr(at, line.find('\t', at + 1) - at);
      if (i == 0) connection = id;
      EXPECT_EQ(id, connection) << "one connection, one id";
    }
    close_client(caller);
  }, 120));
}

// The viewer's own road: qnp sessions of the session switch find the
// agent by the file's suffix, introduce themselves, ask the time-out and
// send the request; the routing query names its agent.
TEST_F(Server, ViewerSessionsReachTheServer) {
  ASSERT_TRUE(in_task([&] {
    std::string origin = "qnp://127.0.0.1:" + std::to_string(f_->port);
    qnisp_env* env = new_env(Env1);
    set_env(env, interp_test::LStr("world"), n_get_string((origin + "/world/world.crd").c_str()));
    set_env(env, interp_test::LStr("site"), n_get_string((origin + "/local/site.crd").c_str()));
    std::size_t before = log_lines().size();
    std::string meta = printed(eval_text_value(
        env, "(define ses (OpenSession)) (RemoteSession ses (URL world) ([Get mode=\"meta\"] \"/world/world.crd\"))"));
    EXPECT_NE(meta.find("(category \"coordinate\")"), std::string::npos) << meta.substr(0, 300);
    // Attributes arrive as attributes: the resource-type script finds the
    // file element by its type.
    std::string file = printed(eval_text_value(
        env, "(GetElement (GetElement (RemoteSession ses (URL world) ([Get mode=\"meta\"] \"/world/world.crd\")) (quote meta))"
             " (quote file) \"type\" \"e2d\")"));
    EXPECT_EQ(file, "([file type=\"e2d\"])");
    std::string route = printed(eval_text_value(env, "(RemoteSession ses (URL site) (Agent \"qzstd\") (MPRouting \"" + origin +
                                                         "/local/site.crd\" \"" + origin + "/world/world.crd\"))"));
    EXPECT_EQ(route.rfind("(\"" + origin + "/local/site.crd\" \"" + origin + "/maps/site_jp-tm.map\"", 0), 0u) << route;
    eval_text_value(env, "(CloseSession ses)");
    // The prefix question, the introductions and both requests are in the
    // log; the time-out question may still be on its way.
    std::vector<std::string> lines = log_lines();
    std::string joined;
    for (std::size_t i = before; i < lines.size(); ++i) joined += lines[i] + "\n";
    EXPECT_NE(joined.find("\top=GetPrefixMode\tbatch=1\tactive=1\tform=(GetPrefixMode \".crd\")"), std::string::npos) << joined;
    EXPECT_NE(joined.find("\top=SetAgent\tbatch=1\tactive=1\tform=(SetAgent \"standard\" \"user\")"), std::string::npos) << joined;
    EXPECT_NE(joined.find("\tagent=standard\tuser=user\top=Get:meta\t"), std::string::npos) << joined;
    EXPECT_NE(joined.find("\tagent=qzstd\tuser=user\top=MPRouting\t"), std::string::npos) << joined;
  }, 120));
}

TEST_F(Server, GetInfoAnswersEachCodeFromTheTableBesideTheVector) {
  ASSERT_TRUE(in_task([&] {
    qnisp_env* caller = client_env(f_->port);
    ASSERT_NE(caller, nullptr);
    // Only the information agent knows GetInfo.
    remote(caller, "(SetAgent \"standard\" \"user\")");
    EXPECT_NE(remote(caller, "(GetInfo \"/world/cities.vct\" 1)").find("undefined"), std::string::npos);
    remote(caller, "(SetAgent \"qzpdbp\" \"user\")");
    // Tokyo's mark is code 149; code 100000 is no object; the answers come
    // in the order asked, each with its code as text.
    expect_answers(caller,
                   {{"(GetInfo \"/world/cities.vct\" 100000 149)",
                     {"(([i sts=\"no-object\" code=\"100000\"])", "([i sts=\"ok\" code=\"149\"]",
                      "([information scheme=\"null\" name=\"Asia/Tokyo\"]", "([zone data=\"Asia/Tokyo\"])", "))"}},
                    {"(GetInfo \"/world/cities.vct\" 156)",
                     {"([i sts=\"ok\" code=\"156\"] ([information scheme=\"uri\" name=\"Asia/Seoul\"] \"https://"}},
                    {"(GetInfo \"/vector/countries/jpn.vct\" 0)",
                     {"[information scheme=\"null\" name=\"Japan\"]", "([iso-a3 data=\"JPN\"])",
                      "([population data=\"126264931\"])"}},
                    // A vector without a table: every code is unknown.
                    {"(GetInfo \"/world/coast_c.vct\" 3)", {"(([i sts=\"no-object\" code=\"3\"]))"}},
                    {"(GetInfo \"/world/cities.vct\")", {"()"}}});
    // Twenty codes are served, twenty-one refused; codes must be integers,
    // the path a catalogue path.
    std::string twenty, twenty_one;
    for (int i = 1; i <= 20; ++i) twenty += " " + std::to_string(i);
    twenty_one = twenty + " 21";
    const std::string served = remote(caller, "(GetInfo \"/world/cities.vct\"" + twenty + ")");
    int elements = 0;
    for (std::size_t at = served.find("([i sts="); at != std::string::npos; at = served.find("([i sts=", at + 1)) ++elements;
    EXPECT_EQ(elements, 20) << served.substr(0, 300);
    expect_answers(caller, {{("(GetInfo \"/world/cities.vct\"" + twenty_one + ")").c_str(), {"too large"}},
                            {"(GetInfo \"/world/cities.vct\" \"149\")", {"type missmatch"}},
                            {"(GetInfo 5 149)", {"type missmatch"}},
                            {"(GetInfo \"/../etc/passwd\" 1)", {"invalid path"}}});
    std::vector<std::string> lines = log_lines();
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    EXPECT_NE(joined.find("\tagent=qzpdbp\tuser=user\top=GetInfo\tbatch=2\tactive=1\tform=(GetInfo \"/world/cities.vct\" 100000 149)"),
              std::string::npos);
    // The failing switch: every GetInfo is an error value.
    f_->server.info_fail = true;
    const std::string failed = remote(caller, "(GetInfo \"/world/cities.vct\" 149)");
    f_->server.info_fail = false;
    EXPECT_NE(failed.find("info-fail"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("Asia/Tokyo"), std::string::npos) << failed;
    close_client(caller);
  }, 120));
}

}  // namespace
