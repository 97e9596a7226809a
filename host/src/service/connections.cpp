#include "service/connections.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace orbimind::service {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

Connections::Slot::Slot(std::shared_ptr<Connections> owner, std::list<std::shared_ptr<Entry>>::iterator at)
    : owner_(std::move(owner)), at_(at) {}

Connections::Slot::~Slot() { owner_->release(at_); }

void Connections::Slot::waiting(bool waiting) {
  std::lock_guard lock(owner_->mutex_);
  auto& since = (*at_)->waiting_since;
  if (!waiting) since.reset();
  else if (!since) since = Clock::now();
}

std::unique_ptr<Connections::Slot> Connections::admit(asio::any_io_executor strand, std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (open_ >= limit_ && !make_room()) return nullptr;
  auto entry = std::make_shared<Entry>();
  entry->strand = std::move(strand);
  entry->close = std::move(close);
  entry->waiting_since = Clock::now();
  ++open_;
  return std::unique_ptr<Slot>(new Slot(shared_from_this(), entries_.insert(entries_.end(), std::move(entry))));
}

bool Connections::make_room() {
  std::shared_ptr<Entry> oldest;
  for (const auto& e : entries_) {
    if (e->closing || !e->waiting_since) continue;
    if (!oldest || *e->waiting_since < *oldest->waiting_since) oldest = e;
  }
  if (!oldest) return false;
  oldest->closing = true;
  --open_;
  // On the connection's own strand, where it changes its state: if it has
  // begun a request meanwhile, it stays and counts again.
  asio::post(oldest->strand, [self = shared_from_this(), oldest] {
    bool close;
    {
      std::lock_guard lock(self->mutex_);
      close = !oldest->gone && oldest->waiting_since;
      if (!close && !oldest->gone) {
        oldest->closing = false;
        ++self->open_;
      }
    }
    if (close) oldest->close();
  });
  return true;
}

void Connections::release(std::list<std::shared_ptr<Entry>>::iterator at) {
  std::lock_guard lock(mutex_);
  (*at)->gone = true;
  if (!(*at)->closing) --open_;
  entries_.erase(at);
}

}  // namespace orbimind::service
