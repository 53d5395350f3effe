// The clipboard against another program on a private X server: xclip
// reads what this program stores and stores what this program reads.
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/image/vimage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Each test passes its body to run, which calls init_clipboard first and executes everything
// inside a Qt task. Bytes for the other program go out through a file that other_program_sets
// feeds to xclip, and what xclip prints comes back through the pipe in run_program. The tests then
// compare those bytes with the clipboard entry, its data object and its list of variations. A test
// that looks into an entry holds cb_lock while it does so, and gives the lock back before it
// starts another program.
extern char** environ;

namespace toolkit_qt_test {
namespace {

// The status is the exit code; it stays -1 when the program did not start, was ended by a signal
// or outlasted the limit. The output then holds whatever was read up to that point.
struct Finished {
  int status = -1;
  std::string output;
};

// Runs a program and collects its output while the Qt loop keeps running
// (this program owns the selection the other one asks for, and must answer
// it): the task sleeps between looks, never blocks. With an input file the
// program's output goes nowhere: xclip then leaves a server process behind
// that would hold a pipe open.
Finished run_program(const std::vector<std::string>& args, const std::string& input_file = "", int limit_ms = 60000) {
  // O_CLOEXEC keeps both pipe ends out of the child; only the copy that adddup2 puts on descriptor
  // 1 survives the exec. With an input file the child gets no end at all, so the first read below
  // reports the end at once.
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn call, and the null entry
  // ends the list.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // This process must drop its own write end before reading: read returns 0 only when no write end
  // is open, and otherwise the loop would run to its limit.
  close(out[1]);
  Finished f;
  if (rc != 0) {
    close(out[0]);
    return f;
  }
  // Without this flag an empty pipe would block the thread inside read, and the Qt loop could not
  // answer the selection request.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  char buffer[1 << 16];
  // Only the sleeps count towards the limit, in steps of 5 ms, so 60000 allows 12000 of them. A
  // read that brings data is followed at once by the next one and costs nothing.
  for (int waited = 0; waited < limit_ms;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      f.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    LThread::GetCurrentThread()->Sleep(5);
    waited += 5;
  }
  close(out[0]);
  // The end of the output does not mean the process has exited, so the exit is polled separately
  // with a fresh count. A call can therefore sleep for up to twice limit_ms.
  for (int waited = 0; waited < limit_ms; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return f;
    }
    LThread::GetCurrentThread()->Sleep(5);
  }
  // A program still running is killed and then waited for, so no zombie process is left behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return f;
}

std::string write_file(const std::string& name, const std::string& bytes) {
  QDir().mkpath("clipboard_files");
  std::string path = "clipboard_files/" + name;
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before its path is returned. An existing file of that name is overwritten.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Another program takes the clipboard with these bytes of that type.
void other_program_sets(const std::string& bytes, const std::string& target = "UTF8_STRING") {
  std::string path = write_file("to_clipboard", bytes);
  Finished f = run_program({"xclip", "-selection", "clipboard", "-t", target, "-i"}, path);
  // xclip's first process exits while its server process lives on, so the status is available here
  // although the selection is still being served.
  ASSERT_EQ(f.status, 0);
  LThread::GetCurrentThread()->Sleep(50);  // its server side has taken the selection
}

bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    init_clipboard();
    body();
  }, 240000);
}

// Types are compared by address, so only variations of exactly this type count. The list belongs
// to the entry, so callers hold cb_lock around the call.
int variations_of(clipboard_list* entry, const _VIM* type) {
  int n = 0;
  for (clipboard_variation* v = entry->variations; v != nullptr; v = v->next) n += v->data->type == type ? 1 : 0;
  return n;
}

TEST(ToolkitClipboardX11, StoringAbcGivesThreeBytesToAnotherProgramAndTheEntryKeepsFour) {
  ASSERT_TRUE(run([] {
    auto* text = new VdataString("abc");
    text->store_into_clipboard(nullptr);
    i_lock_task(cb_lock);
    clipboard_list* entry = search_clipboard(&VIM_VdataString);
    // The stored length counts the ending zero, 3 + 1 = 4, and the memcmp over 4 bytes checks that
    // zero as well.
    EXPECT_EQ(entry->length, 4);
    EXPECT_EQ(std::memcmp(entry->raw, "abc", 4), 0);
    EXPECT_EQ(entry->data, text);
    i_unlock_task(cb_lock, "cb_lock");
    Finished f = run_program({"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.output, "abc");
    // Our own text read back: the stored object itself serves the read.
    i_lock_task(cb_lock);
    EXPECT_EQ(VdataString::get_clipboard()->data, text);
    i_unlock_task(cb_lock, "cb_lock");
    // Non-ASCII text crosses as UTF-8.
    (new VdataString("\x82\xa0"))->store_into_clipboard(nullptr);  // HIRAGANA A in Shift-JIS
    // Two bytes become three: 82 A0 is U+3042, which is E3 81 82 in UTF-8.
    EXPECT_EQ(run_program({"xclip", "-o", "-selection", "clipboard"}).output, "\xe3\x81\x82");
  }));
}

TEST(ToolkitClipboardX11, ATextOfAnotherProgramReadTwiceKeepsItsDataObjectAndVariations) {
  ASSERT_TRUE(run([] {
    other_program_sets("hello \xe3\x81\x82");
    i_lock_task(cb_lock);
    clipboard_list* entry = VdataString::get_clipboard();
    ASSERT_NE(entry->data, nullptr);
    // The conversion also runs the other way: E3 81 82 from the other program is read as 82 A0.
    EXPECT_STREQ(static_cast<VdataString*>(entry->data)->text(), "hello \x82\xa0");
    Vdata* first = entry->data;
    // The wide copy is hung on the entry between two reads of an unchanged text. The second read
    // must return the same entry and data object, with this copy still findable.
    auto* wide = new VdataLString(first);
    insert_clipboard_variation(entry, wide);
    clipboard_list* again = VdataString::get_clipboard();
    EXPECT_EQ(again, entry);
    EXPECT_EQ(again->data, first);
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataLString), wide);
    i_unlock_task(cb_lock, "cb_lock");
    // A changed text replaces the object and clears the variations.
    other_program_sets("other");
    i_lock_task(cb_lock);
    clipboard_list* changed = VdataString::get_clipboard();
    EXPECT_STREQ(static_cast<VdataString*>(changed->data)->text(), "other");
    // The wide copy was made from the "hello" text, so finding it now would hand out stale
    // contents.
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataLString), nullptr);
    i_unlock_task(cb_lock, "cb_lock");
  }));
}

// The converter given to read_clipboard_as: it builds the wide form from the source object and
// passes the error pointer on to the constructor.
Vdata* to_wide(Vdata* source, int* error) { return new VdataLString(source, error); }

// Each case follows the one before: the variation cached from the earlier
// text must not be served for the new one.
TEST(ToolkitClipboardX11, BadTextsFromAnotherProgramGiveConvertedDataAndOneCopyPerVariation) {
  ASSERT_TRUE(run([] {
    // The first literal is split before the c because c is a hex digit and would otherwise be
    // taken into the \xfe escape. Each of the two bad bytes turns into one question mark, so five
    // bytes stay five characters.
    struct Case {
      const char* what;
      std::string bytes;
      std::string expected;
    } cases[] = {
        {"not UTF-8", std::string("ab\xff\xfe" "c"), "ab??c"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
      other_program_sets(c.bytes);
      // The first read has to make the wide variation and the second has to reuse it, which is why
      // the count below is 1 both times.
      for (int read = 0; read < 2; ++read) {
        Vdata* wide = read_clipboard_as(&VIM_VdataLString, &to_wide, false);
        ASSERT_NE(wide, nullptr) << c.what;
        i_lock_task(cb_lock);
        clipboard_list* entry = search_clipboard(&VIM_VdataString);
        ASSERT_NE(entry->data, nullptr) << c.what;
        EXPECT_EQ(std::string(static_cast<VdataString*>(entry->data)->text()), c.expected) << c.what;
        EXPECT_EQ(variations_of(entry, &VIM_VdataLString), 1) << c.what;
        i_unlock_task(cb_lock, "cb_lock");
      }
    }
  }));
}

TEST(ToolkitClipboardX11, FiftyMegabytesOfTextArriveWhole) {
  ASSERT_TRUE(run([] {
    // 50 << 20 is 52428800 bytes. The newlines replace characters, one in each 4096, so the size
    // does not change.
    std::string big(50u << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
    other_program_sets(big);
    i_lock_task(cb_lock);
    clipboard_list* entry = VdataString::get_clipboard();
    ASSERT_NE(entry->data, nullptr);
    // For a text that came from outside, the entry's length is the bare byte count, 52428800. The
    // data object's size is one more, for the ending zero.
    EXPECT_EQ(entry->length, static_cast<std::int32_t>(big.size()));
    EXPECT_EQ(static_cast<VdataString*>(entry->data)->size, static_cast<std::int32_t>(big.size() + 1));
    EXPECT_EQ(std::memcmp(entry->raw, big.data(), big.size()), 0);
    Vdata* first = entry->data;
    EXPECT_EQ(VdataString::get_clipboard()->data, first);  // unchanged: not made again
    i_unlock_task(cb_lock, "cb_lock");
  }));
}

TEST(ToolkitClipboardX11, AnImageCopiedIsReadByAnotherProgramPixelForPixel) {
  ASSERT_TRUE(run([] {
    constexpr int kW = 61, kH = 23;
    VImage* image = v_image_new(kW, kH, 32);
    std::string rgba;
    v_image_draw_start(image, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Red reaches 240 and green 242, so neither wraps; blue does, for example 60 * 22 = 1320,
        // which leaves 40.
        std::uint32_t r = (x * 4) & 255, g = (y * 11) & 255, b = (x * y) & 255;
        // Rows are row_length pixels apart, which need not equal kW. The pixel at x = 1, y = 1 is
        // 0xFF040B01 here and the bytes 04 0B 01 FF in rgba.
        image->pixels[y * image->row_length + x] = 0xFF000000u | r << 16 | g << 8 | b;
        rgba += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(255)};
      }
    v_image_draw_end(image);
    auto* data = new VdataImage(image);
    // The test gives up its own reference before storing; from here on it reaches the image only
    // through data.
    v_image_unref(image);
    data->store_into_clipboard(nullptr);
    Finished png = run_program({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    ASSERT_EQ(png.status, 0);
    std::string png_path = write_file("from_clipboard.png", png.output);
    std::string raw_path = write_file("source.rgba", rgba);
    // convert('RGBA') evens out whatever pixel mode the PNG has, and tobytes packs the rows
    // without padding, just as rgba was built. With -c the two paths are argv[1] and argv[2].
    Finished compare = run_program({"/usr/bin/python3", "-c",
                                    "import sys\n"
                                    "from PIL import Image\n"
                                    "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                                    "src = open(sys.argv[2], 'rb').read()\n"
                                    "print(im.size, 'same' if im.tobytes() == src else 'differs')\n",
                                    png_path, raw_path});
    EXPECT_EQ(compare.status, 0);
    EXPECT_EQ(compare.output, "(61, 23) same\n");
  }));
}

TEST(ToolkitClipboardX11, AnImageOfAnotherProgramTooTallForAnImageIsAClearFailure) {
  ASSERT_TRUE(run([] {
    // QImage can hold and save this height, as the checked save shows, so the failure expected
    // below arises when the toolkit reads it.
    QImage tall(1, 100000, QImage::Format_ARGB32);
    tall.fill(0xFF336699u);
    QDir().mkpath("clipboard_files");
    ASSERT_TRUE(tall.save("clipboard_files/tall.png"));
    std::ifstream in("clipboard_files/tall.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    other_program_sets(bytes, "image/png");
    // A failed read still returns an object, with error -1 and a null image. The caller has to
    // look at these, and deletes the object as it would a good one.
    VdataImage* data = read_clipboard_image();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->error, -1);
    EXPECT_EQ(data->image(), nullptr);
    delete data;
    // A small one arrives.
    QImage small(5, 4, QImage::Format_ARGB32);
    small.fill(0xFF336699u);
    ASSERT_TRUE(small.save("clipboard_files/small.png"));
    std::ifstream in2("clipboard_files/small.png", std::ios::binary);
    std::string small_bytes((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    other_program_sets(small_bytes, "image/png");
    // The same call after a refused image must succeed, so the earlier failure may not stick.
    data = read_clipboard_image();
    ASSERT_NE(data->image(), nullptr);
    EXPECT_EQ(data->image()->width, 5);
    EXPECT_EQ(data->image()->height, 4);
    delete data;
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
