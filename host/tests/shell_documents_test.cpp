// Documents the system asks the running program to open: a later launch
// with a document hands it over on the session bus and ends.
#include "shell_support.hpp"
#include "store/records.hpp"

namespace orbimind {
namespace {

using testing::HostProcess;
using testing::reports;
using testing::ShellTest;
using testing::wait_report;
namespace fs = std::filesystem;

using ShellDocuments = ShellTest;

TEST_F(ShellDocuments, ALaterLaunchHandsItsDocumentToTheRunningOneBeforeAndAfterReady) {
  testing::SessionBus bus(shell->home.path);
  shell->extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  std::unique_ptr<HostProcess> first;
  ASSERT_TRUE(start_page(first));

  fs::path a = shell->file("a.smm"), b = shell->file("b.md"), pdf = shell->file("c.pdf");
  shell->file("later.txt", "text");
  // Before the page is ready: the later of two waits; an unsupported file is ignored.
  for (const fs::path& doc : {a, b, pdf}) {
    auto second = shell->start({doc.string()});
    EXPECT_EQ(second->wait_exit(std::chrono::seconds(20)), 0) << second->stderr_text();
  }
  std::size_t before = reports(*first).size();
  shell->send("ui-ready");
  ASSERT_TRUE(wait_report(*first, "hostOpenPath " + b.string(), before)) << first->stderr_text();
  auto r = reports(*first);
  std::vector<std::string> after(r.begin() + static_cast<std::ptrdiff_t>(before), r.end());
  EXPECT_EQ(after, (std::vector<std::string>{"winstate false false", "launchReady", "hostOpenPath " + b.string()}));
  EXPECT_EQ(store::load_config(shell->data()).recent_files.front(), b.string());

  // After ready it opens at once; a relative path is the launch's own directory's.
  before = reports(*first).size();
  auto third = shell->start({"docs/later.txt"});
  EXPECT_EQ(third->wait_exit(std::chrono::seconds(20)), 0) << third->stderr_text();
  EXPECT_TRUE(wait_report(*first, "hostOpenPath " + (shell->home.path / "docs/later.txt").string(), before))
      << first->stderr_text();
  EXPECT_FALSE(first->wait_exit(std::chrono::milliseconds(0)));
}

TEST_F(ShellDocuments, HiddenLaunchesRunSideBySide) {
  testing::SessionBus bus(shell->home.path);
  shell->extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  shell->extra_env["ORBIMIND_TEST_HIDDEN"] = "1";
  auto one = shell->start();
  auto port_one = one->wait_listening(std::chrono::seconds(20));
  auto two = shell->start();
  auto port_two = two->wait_listening(std::chrono::seconds(20));
  ASSERT_TRUE(port_one && port_two) << one->stderr_text() << two->stderr_text();
  EXPECT_NE(*port_one, *port_two);
}

}  // namespace
}  // namespace orbimind
