// The launcher that starts real processes with posix_spawn. The child gets
// only its three standard descriptors; everything else this process holds
// open (sockets, files, the reactor's descriptors) is closed in it.
// Waiting for a shell command and reading its pipes happen on a worker OS
// thread, so other tasks run meanwhile.
#include "host/launch/launcher.h"

#include "platform/reactor.h"
#include "runtime/scheduler/lthread.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

extern char** environ;

namespace {

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> vector;
  for (const std::string& word : argv) vector.push_back(const_cast<char*>(word.c_str()));
  vector.push_back(nullptr);
  return vector;
}

// Spawns with standard input, output and error on the descriptors given
// (-1 keeps this process's own); the process number or -1.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> vector = argument_vector(argv);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, vector[0], &actions, nullptr, vector.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) errno = failed;  // why it failed, for the caller
  return failed == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads both pipes as data arrives on either, until both are at their end.
void drain_both(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {out, err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& each : fds)
    if (each.fd >= 0) close(each.fd);
}

void run_shell_here(const std::string& command, bool capture, launch_result* result) {
  std::vector<std::string> argv{"/bin/sh", "-c", command};
  if (!capture) {
    pid_t pid = spawn(argv, -1, -1, -1);
    result->status = pid < 0 ? -1 : wait_for(pid);
    return;
  }
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = spawn(argv, null_in, out_pipe[1], err_pipe[1]);
  if (null_in >= 0) close(null_in);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return;
  }
  drain_both(out_pipe[0], err_pipe[0], &result->out, &result->err);
  result->status = wait_for(pid);
}

struct ShellJob {
  std::string command;
  bool capture = false;
  launch_result result;
  bool done = false;  // set on the reactor's thread, read by the task
  LThread* waiter = nullptr;
};

class SystemLauncher : public process_launcher {
 public:
  launch_result run_shell(const std::string& command, bool capture) override {
    auto job = std::make_shared<ShellJob>();
    job->command = command;
    job->capture = capture;
    LThread* task = LThread::GetCurrentThread();
    if (task == nullptr) {
      run_shell_here(job->command, job->capture, &job->result);
      return job->result;
    }
    job->waiter = task;
    task->SetupAsynchronousResume();
    platform::Reactor::instance().expect_post();
    std::thread([job] {
      run_shell_here(job->command, job->capture, &job->result);
      platform::Reactor::instance().post_expected([job] {
        job->done = true;
        LThread::ThreadAsynchronousResume(job->waiter);
      });
    }).detach();
    while (!job->done) task->SuspendUntilAsyncResume();
    return job->result;
  }

  int start(const std::vector<std::string>& argv) override {
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn(argv, null_in, -1, -1);
    int failure = errno;
    if (null_in >= 0) close(null_in);
    if (pid > 0) reap_later(pid);
    errno = failure;
    return pid;
  }

  int start_piped(const std::vector<std::string>& argv, int child_in, int child_out) override {
    pid_t pid = spawn(argv, child_in, child_out, -1);
    close(child_in);
    close(child_out);
    if (pid > 0) reap_later(pid);
    return pid;
  }

 private:
  // A started program is not waited for by its caller; a thread collects
  // its exit so that it leaves no zombie behind.
  static void reap_later(pid_t pid) {
    std::thread([pid] { wait_for(pid); }).detach();
  }
};

}  // namespace

process_launcher& system_launcher() {
  static SystemLauncher instance;
  return instance;
}
