// The viewer's parameter builtins evaluated as the parameter file's
// forms are, and the two texts of the parameter file byte for byte.
#include "app/shell/launch.h"
#include "app/shell/shell.h"
#include "app/shell/view_param.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "store/control/rcache.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The preferences folder is found once per process: it is a fresh one.
const std::string& config_home() {
  // The static's initializer runs once, so later calls return the same folder; the variable is
  // set, over any inherited value, before the path is handed out.
  static std::string dir = [] {
    char pattern[] = "/tmp/keldar-param-XXXXXX";
    std::string made = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    return made;
  }();
  return dir;
}
// Initializing this global calls config_home(), which sets XDG_CONFIG_HOME before a test body can
// make the viewer code look for its preferences.
const std::string& kForceConfig = config_home();

std::string pref(const std::string& name) { return config_home() + "/pqnconf/" + name; }

// Binary mode keeps each byte for the exact comparison. A file that cannot be opened reads as an
// empty string, so the comparison fails instead of the read.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Params : public ::testing::Test {
 protected:
  // Cases in one process share the folder: mkdir then fails because it exists, and its result is
  // ignored on purpose of that sharing. The parameters are reset for each case, but files in the
  // folder stay unless a case removes them.
  void SetUp() override {
    // Each case may run in a process of its own: the folder the files
    // are written into exists first.
    mkdir((config_home() + "/pqnconf").c_str(), 0700);
    interp_test::in_task([] {
      init_param_builtins();
      reset_view_param();
    });
  }
  // The value of the forms evaluated where a parameter file's are.
  std::string run(const std::string& text) {
    std::string out;
    interp_test::in_task([&] {
      qn_sexp* env = get_env_symbol(Env0, LIT("qv-param-env"));
      // A failed ASSERT leaves just this lambda, so run then returns an empty string and the
      // caller's comparison fails as well.
      ASSERT_EQ(get_type(env), SEXP_ENV);
      out = interp_test::printed(interp_test::eval_text_value(as_env_value(env)->env, text));
    });
    return out;
  }
};

// A string in place of the width gives 400 while the height beside it is still taken. Fractions
// are cut, not rounded (640.7 gives 640), and arguments are evaluated first, so (+ 100 380) gives
// 480.
TEST_F(Params, WindowSizeTakesNumbersAndElse400) {
  run("(window-size \"a\" 300)");
  EXPECT_EQ(view_param.window_w, 400);
  EXPECT_EQ(view_param.window_h, 300);
  run("(window-size 640.7 (+ 100 380))");
  EXPECT_EQ(view_param.window_w, 640);
  EXPECT_EQ(view_param.window_h, 480);
}

TEST_F(Params, DontoverwriteKeepsTheFirstInitialQuery) {
  EXPECT_EQ(run("([initial-query type=\"direct\"] (URL \"qnp://a:1/x\"))"), "()");
  // The answer tells the two outcomes apart: () for a query that was stored, ignore for one
  // dropped because a query was already there.
  EXPECT_EQ(run("([initial-query type=\"direct\" dontoverwrite=\"1\"] (URL \"qnp://b:1/y\"))"), "^\"ignore\"");
  EXPECT_EQ(run("(get-initial-query)"), "(URL \"qnp://a:1/x\")");
  // Without the attribute the query is replaced.
  run("([initial-query type=\"direct\"] (URL \"qnp://c:1/z\"))");
  EXPECT_EQ(run("(get-initial-query)"), "(URL \"qnp://c:1/z\")");
}

TEST_F(Params, CacheModes) {
  run("([qv-set-cache routing=\"r/w\" resource=\"r/w\"])");
  // 15 is binary 1111, four bits set with both caches at r/w; routing "w" with resource "off"
  // leaves the lowest bit alone, which is the 1 expected below.
  EXPECT_EQ(get_rcache_flags(), 15u);
  EXPECT_EQ(run("([qv-set-cache routing=\"w\" resource=\"off\"])"), "()");
  EXPECT_EQ(run("(qv-get-cache)"), "(cache (routing \"w\") (resource \"off\"))");
  EXPECT_EQ(get_rcache_flags(), 1u);
  // An unknown word changes nothing.
  std::string refused = run("([qv-set-cache routing=\"rw\"])");
  EXPECT_NE(refused.find("invalid attribute"), std::string::npos) << refused;
  // The flags are still the 1 set by the accepted form before, so a refused form must not apply
  // part of its settings.
  EXPECT_EQ(get_rcache_flags(), 1u);
}

TEST_F(Params, GatewayLangThemeAndTypeErrors) {
  run("(gateway \"h\" \"8080\")");
  // The port may be written as a string or as a number, and both end up as an integer.
  EXPECT_EQ(view_param.gateway, "h");
  EXPECT_EQ(view_param.gateway_port, 8080);
  run("(gateway \"g\" 8081)");
  EXPECT_EQ(view_param.gateway_port, 8081);
  run("(lang \"en\")");
  EXPECT_EQ(view_param.lang, "en");
  run("(theme \"dark\")");
  EXPECT_EQ(view_param.theme, "dark");
  // Each form has an argument of the wrong type, a number for a string or the reverse. The answer
  // is searched for the message, since the error's printed value may hold more than that text.
  for (const char* bad : {"(gateway 1 2)", "(theme 3)", "(lang 4)", "(start-point-URL 5)", "(font-size \"x\")",
                          "(default-dqz-pixels \"x\")", "(http-client 7)"}) {
    std::string answer = run(bad);
    EXPECT_NE(answer.find("type missmatch"), std::string::npos) << bad << " gave " << answer;
  }
  // A parameter file cannot stop the viewer: displaykey is refused.
  EXPECT_NE(run("([font-size displaykey=\"1\"] 13)").find("type missmatch"), std::string::npos);
  EXPECT_EQ(run("(image-enhancement 1 1)"), "()");
}

// Cache modes, query and window size are set here; the language ja, the empty theme and the
// gateway with port 0 are what the reset leaves. Spacing counts as well, such as the blanks around
// the equals sign after resource.
TEST_F(Params, TheStatusTextByteForByte) {
  run("([qv-set-cache routing=\"w\" resource=\"off\"])");
  run("([initial-query type=\"direct\"] (URL \"qnp://a:1/x\"))");
  run("(window-size 600 400)");
  const std::string expected =
      "<?qn version=\"0.1\" encoding=\"UTF-8\"?>\n"
      "<Env0 type=\"raw\">\n"
      "<Define> ^qz-ns qnp://127.0.0.1:8080/qz_metadata\n"
      "</Define>\n"
      "</Env0>\n"
      "\n"
      "<qv-resource rid=\"4\">\n"
      "<qv-set-cache routing=\"w\" resource = \"off\"/>\n"
      "<initial-query type=\"direct\">\n"
      "<URL>\n"
      " qnp://a:1/x\n"
      "</URL>\n"
      "</initial-query>\n"
      "<window-size>600 400 </window-size>\n"
      "<lang> ja </lang>\n"
      "<theme> ^\"\" </theme>\n"
      "<default-conditions>\n"
      "()\n"
      "</default-conditions>\n"
      "<start-point-URL>  </start-point-URL>\n"
      "<gateway> ^\"\" 0 </gateway>\n"
      "</qv-resource>\n"
      "\n";
  // This form writes the file that is read back next, so it has to come first.
  EXPECT_EQ(run("(qv-set-status)"), "()");
  EXPECT_EQ(read_all(pref("daviri.param")), expected);
  struct stat info{};
  ASSERT_EQ(stat(pref("daviri.param").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((config_home() + "/pqnconf").c_str(), &info), 0);
  // SetUp made the folder with mode 0700, so this checks that writing the status has not widened
  // it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Needs neither the fixture nor a task, since the text is returned directly and no form is
// evaluated. The server's base URL stands in it twice, in the qz-ns definition and in the initial
// query.
TEST(ParamDefault, TheDefaultTextByteForByte) {
  const std::string expected =
      "\n"
      "<?qn version=\"0.1\" encoding=\"UTF-8\"?>\n"
      "\n"
      "<Env0 type=\"raw\">\n"
      "\t<Define> ^qz-ns qnp://127.0.0.1:8080/qz_metadata\n"
      "\t</Define>\n"
      "</Env0>\n"
      "\n"
      "\n"
      "<qv-resource rid=\"4\">\n"
      "\n"
      "\t([initial-query type=\"direct\"] (OR\n"
      "\t\t(URL \"qnp://127.0.0.1:8080/world/00.crd\")\n"
      "\t\t($ (qz-template1 () \"base\" \"W3C-DTF\" 'now 'now ))))\n"
      "\n"
      "\t(window-size 600 400)\n"
      "\t(font-size 13)\n"
      "\t(image-enhancement 1 1)\n"
      "\n"
      "\t(http-client \"netscape\")\n"
      "\n"
      "\n"
      "</qv-resource>\n"
      "\n"
      "\n"
      "\n"
      "\n";
  EXPECT_EQ(param_default_text("qnp://127.0.0.1:8080"), expected);
}

// Files the viewer cannot use are reported and the defaults read instead;
// the file itself stays as it was.
TEST_F(Params, DamagedAndHugeFilesGiveTheDefaults) {
  const std::string path = pref("daviri.param");
  // A size of 0 means the file keeps the length of its text; otherwise it is stretched to that
  // many bytes.
  struct file_case {
    const char* what;
    std::string text;
    std::int64_t size;
  };
  // The damaged text ends inside a form, with neither the parenthesis nor the tag closed. The huge
  // file is empty and then extended by truncate to 104857600 bytes, so the test has no content to
  // write.
  const file_case cases[] = {
      {"damaged", "<qv-resource rid=\"4\">(window-size 1 2", 0},
      {"100 MB", "", std::int64_t{100} << 20},
  };
  for (const file_case& c : cases) {
    {
      // The stream closes at the end of this block, which puts the text on disk before truncate
      // and the reader reach the file.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    if (c.size > 0) {
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    }
    std::string forms = run("(qv-resource-status)");
    // The world path is part of the default text and of neither file, so finding it shows that the
    // defaults were read.
    EXPECT_NE(forms.find("world/00.crd"), std::string::npos) << c.what << ": " << forms.substr(0, 200);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, c.size > 0 ? c.size : static_cast<std::int64_t>(c.text.size())) << c.what;
  }
  unlink(path.c_str());
  // A missing file is a different case from an unusable one: the answer is an empty preference
  // list, without the defaults.
  EXPECT_EQ(run("(qv-resource-status)"), "(preference)");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "(window-size 1 2)\n(lang \"en\")\n";
  }
  // Forms that can be read come back as written, in file order, even without a qv-resource element
  // around them.
  EXPECT_EQ(run("(qv-resource-status)"), "(preference (window-size 1 2) (lang \"en\"))");
  // Removed so that a later case in the same process does not find these settings.
  unlink(path.c_str());
}

}  // namespace
