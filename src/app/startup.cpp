/*
 * Prepares what start-up needs before there is a window: a quieter log, the profile folder's path
 * and the application context. The context is built on a second thread, which leaves its outcome
 * in a job record on the caller's stack; the caller waits for that thread before it reads the
 * record.
 */
#include "app/startup.h"

#include <glib.h>
#include <pthread.h>

#include <cstdlib>
#include <exception>

#include "common/home.h"
#include "host/app.h"

namespace velmora {

namespace {
void silent_handler(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Adds a slash only where one is lacking: "/tmp" and "/tmp/" both give "/tmp/talvex".
std::string join(std::string base, const char* name) {
  if (!base.empty() && base.back() != '/') base.push_back('/');
  return base + name;
}
}  // namespace

void suppress_glib_deprecation_warnings() {
  g_log_set_handler("libayatana-appindicator",
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                    silent_handler, nullptr);
}

std::string profile_directory(const std::optional<std::string>& home,
                              const std::optional<std::string>& tmpdir) {
  if (home) return join(join(*home, ".talvex"), "profiles");
  // An empty TMPDIR would make the folder relative to wherever we started.
  std::string tmp = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  return join(join(tmp, "talvex"), "profiles");
}

std::string profile_directory() {
  std::optional<std::string> tmp;
  if (const char* t = std::getenv("TMPDIR")) tmp = std::string(t);
  return profile_directory(home_dir(), tmp);
}

namespace {
struct ContextJob {
  const ContextBuilder* build;
  const EmbeddedAssets* assets;
  std::optional<Result<AppContext>> result;
};

// Exceptions are turned into an error result here, because one that left the thread's start
// function would end the process.
void* context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result.emplace((*job->build)(*job->assets));
  } catch (const std::exception& e) {
    job->result.emplace(err(e.what()));
  } catch (...) {
    job->result.emplace(err("unknown failure"));
  }
  return nullptr;
}
}  // namespace

Result<AppContext> build_context_on_thread(const ContextBuilder& build,
                                           const EmbeddedAssets& assets) {
  ContextJob job{&build, &assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t tid;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    // A refused stack size stops the chain, so the builder never runs on a default stack.
    started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
              pthread_create(&tid, &attr, context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) fatal("unable to create thread with 8MiB stack");
  // The job lives in this frame and has no lock: the join keeps it alive while the thread uses it
  // and makes the result safe to read.
  pthread_join(tid, nullptr);
  if (!job.result) return err("the context thread ended without a result");
  return std::move(*job.result);
}

}  // namespace velmora
