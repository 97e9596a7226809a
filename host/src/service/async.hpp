#pragma once
// Awaiting work that runs elsewhere: file work on the blocking pool and
// platform work on the main thread. The awaiting coroutine is suspended and
// holds no worker thread; it resumes on its own executor.
//
// g++ 12 destroys a temporary twice when it is a braced aggregate or a lambda
// with non-trivial captures inside a co_await expression (and refuses to
// compile braced initializer lists there). So these helpers are plain
// functions, not coroutines, and callers name the job they pass before
// awaiting it:
//
//   auto job = [path = std::string(p)] { return read(path); };
//   auto result = co_await run_blocking(pool, std::move(job));
#include "platform/shell.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orbimind::service {

namespace asio = boost::asio;

template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F job) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      [&pool](auto handler, F job) {
        auto home = asio::get_associated_executor(handler);
        asio::post(pool, [home, job = std::move(job), handler = std::move(handler)]() mutable {
          R result = job();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

// `start` runs on the main thread and is handed a reply function that it (or
// a platform callback it arranges) calls exactly once, on the main thread.
template <class R, class Start>
asio::awaitable<R> ask_main_thread(platform::Shell& shell, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      [&shell](auto handler, Start start) {
        auto home = asio::get_associated_executor(handler);
        using H = decltype(handler);
        auto slot = std::make_shared<H>(std::move(handler));
        shell.post([home, slot, start = std::move(start)]() mutable {
          start([home, slot](R result) {
            asio::post(home, [slot, result = std::move(result)]() mutable { std::move (*slot)(std::move(result)); });
          });
        });
      },
      asio::use_awaitable, std::move(start));
}

}  // namespace orbimind::service
