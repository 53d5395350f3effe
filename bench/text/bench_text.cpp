// The text layout's speed, in CPU time (user and system) so that a loaded
// machine moves the figures less:
// - a 1 MB document of mixed Japanese and English paragraphs laid out at
//   600 pixels and written as pictures by textlayout, beside pango-view
//   doing the same with the same face and size. textlayout sets its lines
//   edge to edge (--pitch 10) as pango-view does, so that both pictures
//   hold the same rows. Neither side can make one picture
//   of the whole megabyte at that width (ours refuses a picture beyond
//   16384 pixels; pango-view's surface fails and it writes an empty file),
//   so the document is cut into pages of 60 paragraphs, each one process
//   and one PNG on both sides. The two alternate, 5 runs each, median and
//   range; the aim is no slower than pango-view. The whole megabyte in one
//   process is timed too, as layout alone on both sides;
// - short map labels through get_onmap_string_pic, labels per second of
//   CPU time; the aim is at least 5,000.
// Exits 1 when an aim is missed, 77 when pango-view is not installed.
#include "bench/bench_runtime.h"
#include "builtins/registry/registration.h"
#include "host/startup/init_qn.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/font/font_engine.h"
#include "runtime/scheduler/task.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

double child_cpu(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct figures {
  double median, low, high;
};
figures summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

struct document {
  std::string whole;               // the 1 MB file
  std::vector<std::string> pages;  // the same text cut at paragraph ends
};

// Paragraphs per page: about 44 kB, a picture of about 14,000 pixels at
// 600 pixels wide, within both sides' limits.
constexpr int kParagraphsPerPage = 60;

document write_document(const std::string& dir) {
  const std::string en = "The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly. ";
  const std::string ja = "日本語の文章は、単語の間に空白を置かずに書かれます。";
  std::string para;
  for (int i = 0; i < 3; ++i) para += en;
  for (int i = 0; i < 3; ++i) para += ja;
  para += en + en + ja + "\n";
  document d;
  std::string doc, page;
  int in_page = 0;
  auto flush_page = [&] {
    const std::string path = dir + "/page" + std::to_string(d.pages.size()) + ".txt";
    std::ofstream(path) << page;
    d.pages.push_back(path);
    page.clear();
    in_page = 0;
  };
  while (doc.size() < (1u << 20)) {
    doc += para;
    page += para;
    if (++in_page == kParagraphsPerPage) flush_page();
  }
  if (in_page > 0) flush_page();
  d.whole = dir + "/document.txt";
  std::ofstream(d.whole) << doc;
  std::ofstream(dir + "/rules.qn") << "(en ([space data=\" \"]))\n(ja ([line-top-escape-delimiter data=\"。、\"]))\n";
  return d;
}

off_t file_size(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct label_run {
  double per_second = 0;
  bool finished = false;
};

void labels(void* argument) {
  auto* run = static_cast<label_run*>(argument);
  init_qn();
  init_script_language();
  char prog[] = "bench_text";
  char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_wct();
  init_platform_font_engine();
  set_ws_locale("ja");
  init_text_render();
  init_tr_html();
  lc_writing_style* style = get_ws(_l_string_2(&ascii_cm, "DefaultStyle"));
  const char* names[] = {"Tokyo", "東京", "Osaka", "大阪", "Sapporo", "札幌", "Nagoya", "名古屋"};
  constexpr int kLabels = 20000;
  timespec t0{}, t1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  for (int i = 0; i < kLabels; ++i) {
    GcScope scope("label");
    l_char* text = _l_string_1(&utf8_cm, names[i % 8]);
    qn_sexp* content = List(get_string(text), n_get_integer(i, nullptr), kListEnd);
    sp_string_pic pic;
    get_onmap_string_pic(&pic, style, content);
    sp_free_pieces(&pic);
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
  run->per_second = kLabels / ((t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  run->finished = true;
}

}  // namespace

int main() {
  int status = 0;
  label_run run;
  platform::HeadlessLoop& loop = keldar_bench::loop();
  create_task(&labels, &run, 3, "bench_text");
  loop.run_until([&] { return run.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  std::printf("map labels: %.0f per second of CPU time (aim: at least 5000)\n", run.per_second);
  if (run.per_second < 5000) status = 1;

  char dir_template[] = "/tmp/bench_text_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const document doc = write_document(dir);
  const std::string ours_png = std::string(dir) + "/ours.png", pango_png = std::string(dir) + "/pango.png";
  const std::string rules = std::string(dir) + "/rules.qn";
  auto ours = [&](const std::string& file) {
    return std::vector<std::string>{KELDAR_TEXTLAYOUT, "--width", "600", "--pitch", "10", "--rules", rules, "-o", ours_png, file};
  };
  auto pango = [&](const std::string& file) {
    return std::vector<std::string>{"pango-view", "--font=IPAGothic 16", "--pixels", "--width=600", "-q",
                                    "-o", pango_png, file};
  };
  if (child_cpu(pango(doc.pages[0])) < 0) {
    std::printf("pango-view is not installed (scripts/packages/text.list)\n");
    return status != 0 ? status : 77;
  }
  // Every page a process and a picture on both sides; the sides take
  // turns going first.
  auto pages_cpu = [&](auto command, const std::string& png, bool* all_written) {
    double total = 0;
    for (const std::string& page : doc.pages) {
      std::remove(png.c_str());
      const double t = child_cpu(command(page));
      if (t < 0 || file_size(png) <= 0) *all_written = false;
      total += t;
    }
    return total;
  };
  std::vector<double> a, b;
  bool ours_written = true, pango_written = true;
  for (int i = 0; i < 5; ++i) {
    if (i % 2 == 0) {
      a.push_back(pages_cpu(ours, ours_png, &ours_written));
      b.push_back(pages_cpu(pango, pango_png, &pango_written));
    } else {
      b.push_back(pages_cpu(pango, pango_png, &pango_written));
      a.push_back(pages_cpu(ours, ours_png, &ours_written));
    }
  }
  const figures x = summary(a), y = summary(b);
  std::printf("1 MB document at 600 px as %zu pages, each a process and a PNG, CPU seconds over 5 runs each "
              "(alternating):\n",
              doc.pages.size());
  std::printf("  textlayout  median %.2f  range %.2f-%.2f%s\n", x.median, x.low, x.high,
              ours_written ? "" : "  (a page was not written)");
  std::printf("  pango-view  median %.2f  range %.2f-%.2f%s\n", y.median, y.low, y.high,
              pango_written ? "" : "  (a page was not written)");
  std::printf("  ratio %.2f (aim: at most 1)\n", x.median / y.median);
  if (x.median > y.median || !ours_written || !pango_written) status = 1;

  // The whole megabyte in one process: layout alone on both sides, since
  // neither writes a picture that tall (textlayout says so and exits 1).
  std::vector<double> c, e;
  for (int i = 0; i < 3; ++i) {
    c.push_back(child_cpu(ours(doc.whole)));
    e.push_back(child_cpu(pango(doc.whole)));
  }
  const figures u = summary(c), v = summary(e);
  std::printf("the whole 1 MB in one process (no picture on either side), CPU seconds over 3 runs each:\n");
  std::printf("  textlayout  median %.2f  range %.2f-%.2f\n", u.median, u.low, u.high);
  std::printf("  pango-view  median %.2f  range %.2f-%.2f\n", v.median, v.low, v.high);
  std::remove(ours_png.c_str());
  std::remove(pango_png.c_str());
  for (const std::string& page : doc.pages) std::remove(page.c_str());
  std::remove(doc.whole.c_str());
  std::remove(rules.c_str());
  rmdir(dir);
  return status;
}
