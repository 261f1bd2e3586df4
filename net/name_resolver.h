// Host-name lookups away from the machine thread. The host's resolver may
// take seconds; the NAT hands each name to one small worker and collects
// the answers on a later poll, so a guest's DNS query never holds the
// machine lock while the host looks a name up.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::net {

// Every IPv4 address a name resolves to; may block.
using HostResolver = std::function<std::vector<uint32_t>(const std::string& name)>;

class NameResolver {
 public:
  struct Answer {
    std::string name;
    std::vector<uint32_t> addresses;
  };
  static constexpr size_t kMaxWaiting = 32;

  NameResolver();
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  void SetResolver(HostResolver resolver);
  // Queues a name; false when too many names wait already. A name already
  // waiting is not queued twice.
  bool Request(const std::string& name);
  // The answers that arrived since the last call.
  std::vector<Answer> TakeAnswers();
  // Drops every waiting name and unanswered result; the worker stays.
  void Clear();
  // Ends the worker. A lookup still running in the host's resolver is left
  // to finish on its own rather than hold up the caller.
  void Stop();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::string> waiting;
    std::vector<Answer> answers;
    HostResolver resolver;
    std::string current;
    bool busy = false;
    bool stop = false;
  };
  static void Work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared;
  std::thread worker;
};

}  // namespace qel::net
