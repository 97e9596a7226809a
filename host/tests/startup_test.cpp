// Start-up of the real program in headless mode: the command line, the
// launch count, reopening the last document, and the port it settles on.
#include "process.hpp"
#include "service/routes.hpp"
#include "service/server.hpp"
#include "service/token.hpp"
#include "store/records.hpp"
#include "test_support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace orbimind {
namespace {

using testing::HostProcess;
using testing::Launch;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Waits until `ready` holds; start-up finishes its records after listening.
template <class F>
bool eventually(F ready, int tries = 500) {
  // Checks every 10 ms, so the default 500 tries last about five seconds and 50 tries about half a
  // second.
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Startup, CountsLaunchesUpToTheLargestValueAndEstablishesTheDevice) {
  Launch l;
  store::AppConfig c;
  // One below the largest 32-bit value: the first launch reaches 4294967295 and the second has to
  // stay there instead of wrapping to 0.
  c.usage_count = 4294967294u;
  c.hw_device_id = "moved-from-another-machine";
  c.first_seen = -5;
  ASSERT_FALSE(store::save_config(l.data(), c));
  // The second round starts from the config that the first one left, so it also shows that
  // established values stay valid over a relaunch.
  for (std::uint32_t expected : {4294967295u, 4294967295u}) {
    auto p = l.start();
    ASSERT_TRUE(p->wait_listening()) << p->stderr_text();
    // Read once, without polling, so the count and the device fields must be stored before the
    // program reports its port.
    auto now = store::load_config(l.data());
    EXPECT_EQ(now.usage_count, expected);
    EXPECT_GT(now.first_seen, 1700000000);
    EXPECT_EQ(now.hw_device_id.size(), 36u);
    // In the 36-character UUID form, index 14 follows 8 digits, a hyphen, 4 digits and another
    // hyphen. It holds the version digit, 4 for a random UUID.
    EXPECT_EQ(now.hw_device_id[14], '4');
  }
}

TEST(Startup, ReopensTheLastDocumentUnlessTurnedOffExactly) {
  struct Case {
    const char* prefs;  // nullptr: no prefs.json
    bool reopened;
  };
  // Only the JSON value false turns reopening off. A missing file, text that doesn't parse and
  // values of another type, such as 0 or "no", all leave it on.
  const Case cases[] = {{nullptr, true},
                        {"{\"reopenLastFile\": true}", true},
                        {"{\"reopenLastFile\": false}", false},
                        {"{\"reopenLastFile\": 0}", true},
                        {"{\"reopenLastFile\": \"no\"}", true},
                        {"not json", true}};
  for (const auto& c : cases) {
    Launch l;
    auto doc = l.home.path / "docs" / "last.smm";
    write_text(doc, "{}");
    store::AppConfig config;
    config.recent_files = {doc.string()};  // last_file empty: the first recent file counts
    ASSERT_FALSE(store::save_config(l.data(), config));
    if (c.prefs) write_text(l.data() / "prefs.json", c.prefs);
    auto p = l.start();
    ASSERT_TRUE(p->wait_listening()) << p->stderr_text();
    // Reopening records the document right after the service is up.
    bool recorded = eventually([&] { return !store::load_library(l.data()).history.empty(); }, c.reopened ? 500 : 50);
    // Where nothing should be recorded, the wait above has to run out, so it gets 50 tries instead
    // of 500.
    EXPECT_EQ(recorded, c.reopened) << (c.prefs ? c.prefs : "no prefs");
    if (c.reopened) {
      // The history and last_file hold the resolved path, so the expected one is made canonical
      // too. last_file was empty before the launch, so reopening must have filled it.
      EXPECT_EQ(store::load_library(l.data()).history.front().path, fs::canonical(doc).string());
      EXPECT_EQ(store::load_config(l.data()).last_file, fs::canonical(doc).string());
    }
  }
}

TEST(Startup, ForgetsALastDocumentThatWasDeleted) {
  Launch l;
  const std::string gone = (l.home.path / "gone.smm").string();
  store::AppConfig config;
  config.last_file = gone;
  // The deleted path stands at both ends, so each occurrence has to go, not just the first. The
  // entry between them stays although this test never creates that file: being absent doesn't
  // remove a recent file that isn't the last document.
  config.recent_files = {gone, "/elsewhere/kept.md", gone};
  ASSERT_FALSE(store::save_config(l.data(), config));
  auto p = l.start();
  ASSERT_TRUE(p->wait_listening()) << p->stderr_text();
  auto now = store::load_config(l.data());
  EXPECT_EQ(now.last_file, "");
  EXPECT_EQ(now.recent_files, std::vector<std::string>{"/elsewhere/kept.md"});
  EXPECT_NE(p->stderr_text().find("[init] 上次打开的文件已不存在，跳过自动打开: " + gone + "\n"), std::string::npos)
      << p->stderr_text();
  EXPECT_TRUE(store::load_library(l.data()).history.empty());
}

TEST(Startup, CommandLineDocuments) {
  Launch l;
  write_text(l.home.path / "report.PDF", "%PDF");
  {
    auto p = l.start({"missing/x.smm"});
    ASSERT_TRUE(p->wait_listening()) << p->stderr_text();
    // The path is logged as it was typed, not made absolute.
    EXPECT_NE(p->stderr_text().find("[init] 文件不存在: missing/x.smm\n"), std::string::npos) << p->stderr_text();
  }
  {
    // Relative to the working directory; an unsupported ending is reported
    // and still recorded in the history.
    auto p = l.start({"report.PDF", "ignored-second-argument"});
    ASSERT_TRUE(p->wait_listening()) << p->stderr_text();
    // The launch with the missing file must have left the history empty, or this wait would end at
    // once and front() could be an older entry.
    EXPECT_TRUE(eventually([&] { return !store::load_library(l.data()).history.empty(); }));
    EXPECT_EQ(store::load_library(l.data()).history.front().path, (l.home.path / "report.PDF").string());
    // The ending is logged in lower case although the file is named .PDF.
    EXPECT_NE(p->stderr_text().find("[init] 读取初始文件失败: 不支持的文件类型：.pdf\n"), std::string::npos)
        << p->stderr_text();
  }
}

TEST(Startup, UnbindEndsAtOnceWhateverTheArgumentOrder) {
  Launch l;
  write_text(l.home.path / "a.smm", "{}");
  for (std::vector<std::string> args : {std::vector<std::string>{"--unbind", "a.smm"},
                                        std::vector<std::string>{"a.smm", "--unbind"}}) {
    auto p = l.start(args);
    // The exit status is 0 even though the message on standard error says the unbinding failed.
    EXPECT_EQ(p->wait_exit(), 0);
    // Compared as a whole: any other start-up line in the log would fail the test. The document
    // exists, so nothing but --unbind keeps it from being opened.
    EXPECT_EQ(p->stderr_text(), "[assoc] --unbind 失败: 文件关联仅支持 Windows\n");
  }
  EXPECT_FALSE(fs::exists(l.data()));  // no launch was counted, nothing written
}

TEST(Startup, SettlesOnTheFirstFreePortFrom3461) {
  namespace ip = boost::asio::ip;
  // Declared before the acceptors that use it, so that it is destroyed after them.
  boost::asio::io_context io;
  std::vector<ip::tcp::acceptor> taken;
  for (std::uint16_t port : {3461, 3462}) {
    ip::tcp::acceptor a(io);
    boost::system::error_code ec;
    a.open(ip::tcp::v4(), ec);
    a.bind({ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) GTEST_SKIP() << "port " << port << " is in use by something else";
    a.listen();
    // Keeps the acceptor open beyond this round of the loop. Destroying it would free the port
    // before the program looks for one.
    taken.push_back(std::move(a));
  }
  {
    // The expected port must be free too, or another program decides the outcome.
    ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(ip::tcp::v4(), ec);
    probe.bind({ip::make_address_v4("127.0.0.1"), 3463}, ec);
    // The probe closes at the end of this block, which frees 3463 again for the program.
    if (ec) GTEST_SKIP() << "port 3463 is in use by something else";
  }
  Launch l;
  auto p = l.start();
  auto port = p->wait_listening();
  ASSERT_TRUE(port) << p->stderr_text();
  EXPECT_EQ(*port, 3463);
}

// Two launches at the same moment can both probe the same free port; the
// one that binds second must go on to the next free port, not exit.
TEST(Startup, AChosenPortTakenBeforeTheBindMovesTheListenerUp) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  // choose_port leaves the port it returns unbound, and the acceptor below takes it in that gap.
  std::uint16_t chosen = service::choose_port(40000);
  ip::tcp::acceptor thief(io);
  boost::system::error_code ec;
  thief.open(ip::tcp::v4(), ec);
  thief.bind({ip::make_address_v4("127.0.0.1"), chosen}, ec);
  ASSERT_FALSE(ec) << ec.message();
  thief.listen();

  // bind_service_listener takes the port by reference and changes it to the one it bound, so
  // `chosen` is kept apart for comparison.
  std::uint16_t port = chosen;
  auto bound = service::bind_service_listener(io, port);
  // Index 0 holds the listener, index 1 the error text.
  ASSERT_EQ(bound.index(), 0u) << std::get<1>(bound);
  EXPECT_GT(port, chosen);
  // The port handed back must be the one the socket really has, since callers learn it only from
  // there.
  EXPECT_EQ(std::get<0>(bound).local_endpoint().port(), port);
  // a free port is bound as chosen
  std::uint16_t free_port = service::choose_port(static_cast<std::uint16_t>(port + 1));
  std::uint16_t kept = free_port;
  auto direct = service::bind_service_listener(io, kept);
  ASSERT_EQ(direct.index(), 0u);
  EXPECT_EQ(kept, free_port);
}

TEST(Startup, EachLaunchServesWithItsOwnToken) {
  // Whichever built template carries the token placeholder.
  std::string route;
  for (const auto& f : ui_files())
    if (f.bytes.find("__API_TOKEN__") != std::string_view::npos) route = f.route == "/index.html" ? "/" : std::string(f.route);
  // The search above keeps the last template that matches, and /index.html is requested as "/".
  if (route.empty()) GTEST_SKIP() << "no built page template carries the token yet";
  Launch l;
  std::string seen[2];
  for (auto& body : seen) {
    auto p = l.start();
    auto port = p->wait_listening();
    ASSERT_TRUE(port) << p->stderr_text();
    auto first = testing::call(*port, testing::Call{"GET", route, {}, ""});
    // Asked twice within one launch: equal bodies show that the token belongs to the launch, not
    // to the request.
    auto again = testing::call(*port, testing::Call{"GET", route, {}, ""});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.find("__API_TOKEN__"), std::string::npos);
    EXPECT_EQ(first.body, again.body);
    body = first.body;
  }
  // Both bodies come from the same route, so a token reused by the second launch would leave them
  // equal.
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
}  // namespace orbimind
