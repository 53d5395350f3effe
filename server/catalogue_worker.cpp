#include "server/catalogue_worker.h"

#include "platform/reactor.h"
#include "runtime/scheduler/lthread.h"

#include <memory>
#include <thread>

namespace {

// Shared by the waiting task and the worker; whichever lets go last frees
// it.
struct read_job {
  const catalogue_folder* folder;
  std::string path;
  std::string contents;
  catalogue_status status = catalogue_status::unreadable;
  LThread* waiter = nullptr;
  bool done = false;
};

}  // namespace

catalogue_status read_on_worker(const catalogue_folder& folder, const std::string& request_path,
                                std::string* contents) {
  LThread* task = LThread::GetCurrentThread();
  // Without a running scheduler there is nothing to keep going.
  if (task == nullptr) return folder.read(request_path, contents);
  auto job = std::make_shared<read_job>();
  job->folder = &folder;
  job->path = request_path;
  job->waiter = task;
  task->SetupAsynchronousResume();
  platform::Reactor::instance().expect_post();
  std::thread([job] {
    job->status = job->folder->read(job->path, &job->contents);
    platform::Reactor::instance().post_expected([job] {
      job->done = true;
      LThread::ThreadAsynchronousResume(job->waiter);
    });
  }).detach();
  while (!job->done) task->SuspendUntilAsyncResume();
  *contents = std::move(job->contents);
  return job->status;
}
