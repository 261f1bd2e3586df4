/*
 * Runs host-name lookups on one worker thread, started by the first Request. Request queues names
 * in state shared with the worker under one lock. Work takes names one at a time, calls the
 * resolver with the lock released, and appends each answer for TakeAnswers to swap out. The worker
 * holds its own shared_ptr to that state. Stop waits up to 200 ms for a running lookup, then
 * detaches the worker and gives this object fresh state with the same resolver.
 */
#include "net/name_resolver.h"

#include <algorithm>
#include <chrono>

#include "platform/socket.h"

namespace qel::net {

NameResolver::NameResolver() : shared(std::make_shared<Shared>()) { shared->resolver = platform::ResolveIpv4; }

NameResolver::~NameResolver() { Stop(); }

void NameResolver::SetResolver(HostResolver resolver) {
  std::lock_guard<std::mutex> guard(shared->lock);
  // An empty function falls back to platform::ResolveIpv4, so Work never calls an empty resolver.
  shared->resolver = resolver ? std::move(resolver) : HostResolver(platform::ResolveIpv4);
}

bool NameResolver::Request(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    if (shared->stop) return false;
    // A name being looked up or already waiting counts as accepted without a second entry.
    if ((shared->busy && shared->current == name) ||
        std::find(shared->waiting.begin(), shared->waiting.end(), name) != shared->waiting.end()) {
      return true;
    }
    if (shared->waiting.size() >= kMaxWaiting) return false;
    shared->waiting.push_back(name);
  }
  // After Stop has joined or detached the old worker, this starts a new one on the fresh state.
  if (!worker.joinable()) worker = std::thread(Work, shared);
  shared->wake.notify_one();
  return true;
}

std::vector<NameResolver::Answer> NameResolver::TakeAnswers() {
  std::lock_guard<std::mutex> guard(shared->lock);
  std::vector<Answer> taken;
  taken.swap(shared->answers);
  return taken;
}

void NameResolver::Clear() {
  std::lock_guard<std::mutex> guard(shared->lock);
  shared->waiting.clear();
  shared->answers.clear();
}

void NameResolver::Stop() {
  if (!worker.joinable()) return;
  bool finished = false;
  HostResolver keep;
  {
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->stop = true;
    keep = shared->resolver;
    shared->waiting.clear();
    shared->wake.notify_all();
    finished = shared->idle.wait_for(guard, std::chrono::milliseconds(200), [this] { return !shared->busy; });
  }
  // The worker owns its share of the state, so a lookup stuck in the host's
  // resolver can outlive this object safely.
  if (finished) worker.join();
  else worker.detach();
  // The old state keeps stop set for a detached worker, so its late answer is never delivered
  // here.
  shared = std::make_shared<Shared>();
  shared->resolver = std::move(keep);
}

void NameResolver::Work(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> guard(shared->lock);
  while (true) {
    shared->wake.wait(guard, [&] { return shared->stop || !shared->waiting.empty(); });
    if (shared->stop) break;
    shared->current = std::move(shared->waiting.front());
    shared->waiting.pop_front();
    shared->busy = true;
    // The resolver and name are copied so that SetResolver or Stop can run while the lookup is
    // unlocked.
    const HostResolver resolve = shared->resolver;
    const std::string name = shared->current;
    guard.unlock();
    std::vector<uint32_t> addresses = resolve(name);
    guard.lock();
    shared->busy = false;
    shared->current.clear();
    if (!shared->stop) shared->answers.push_back({name, std::move(addresses)});
    shared->idle.notify_all();
  }
  shared->busy = false;
  shared->idle.notify_all();
}

}  // namespace qel::net
