#pragma once
// The bound on open connections. Invariant: at most `limit` connections
// count as open; one being closed to make room no longer counts. At the
// limit a new connection takes the place of the one that has waited
// longest for a request (idle, or with a header still on its way), since
// such a connection holds nothing a client could lose but a retry; when
// every connection is busy with a request, the new one is turned away.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace orbimind::service {

class Connections : public std::enable_shared_from_this<Connections> {
  struct Entry;

 public:
  // A connection's place among the open ones, given back when destroyed.
  class Slot {
   public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Whether the connection now waits for a request.
    void waiting(bool waiting);

   private:
    friend class Connections;
    Slot(std::shared_ptr<Connections> owner, std::list<std::shared_ptr<Entry>>::iterator at);
    std::shared_ptr<Connections> owner_;
    std::list<std::shared_ptr<Entry>>::iterator at_;
  };

  explicit Connections(std::size_t limit) : limit_(limit) {}

  // A place for a new connection served on `strand`, which counts as waiting
  // from now; nullptr when it is turned away. `close` ends the connection;
  // should it be chosen to make room, it runs on `strand`, and only while
  // the connection is still open and waiting.
  std::unique_ptr<Slot> admit(boost::asio::any_io_executor strand, std::function<void()> close);

 private:
  struct Entry {
    boost::asio::any_io_executor strand;
    std::function<void()> close;
    std::optional<std::chrono::steady_clock::time_point> waiting_since;
    bool closing = false;  // chosen to make room; no longer counted
    bool gone = false;     // its slot was given back
  };
  // With the lock held: chooses the connection to close, if there is one.
  bool make_room();
  void release(std::list<std::shared_ptr<Entry>>::iterator at);

  const std::size_t limit_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
  std::size_t open_ = 0;
};

}  // namespace orbimind::service
