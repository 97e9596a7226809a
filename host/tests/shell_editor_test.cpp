// The editor page itself in the real window, watched through the fixture's
// probe: a document opened at launch shows as saved after its first render
// and still a while later, and Ctrl+W closes it without a snapshot; a
// document handed over by a later launch asks before it replaces unsaved work.
#include "shell_support.hpp"

#include <boost/crc.hpp>

#include <cstdlib>
#include <fstream>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::reports;
using testing::ShellTest;
using testing::wait_report;
namespace fs = std::filesystem;

// Launches per document: the order in which the page's start-up steps end
// varies from one to the next. The suite launches each once (the page tests
// force the late order); ORBIMIND_LAUNCHES_PER_DOCUMENT asks for more.
int launches_per_document() {
  const char* v = std::getenv("ORBIMIND_LAUNCHES_PER_DOCUMENT");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 1;
}
// Past the engine's history throttle and the page's 2 s snapshot delay: a
// change the page took for an edit would show by then, and be on disk.
constexpr auto kStillSavedAfter = std::chrono::milliseconds(2500);

class ShellEditor : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (shell) shell->extra_env["ORBIMIND_FIXTURE_PAGE"] = "editor";
  }
  // A launch hears only the commands sent after it starts.
  std::unique_ptr<HostProcess> start(const std::vector<std::string>& args) {
    std::ofstream(shell->commands, std::ios::trunc);
    return shell->start(args);
  }
  fs::path snapshot() const { return shell->data() / "autosave.json"; }
};

// The first report starting with `prefix` after the first `skip` reports;
// nullopt once the program has ended without it.
std::optional<std::string> wait_report_starting(HostProcess& p, const std::string& prefix, std::size_t skip = 0) {
  std::optional<std::string> found;
  eventually([&] {
    bool ended = p.wait_exit(std::chrono::milliseconds(1)).has_value();
    auto r = reports(p);
    for (std::size_t i = skip; i < r.size() && !found; ++i)
      if (r[i].starts_with(prefix)) found = r[i];
    return found.has_value() || ended;
  });
  return found;
}

// The shown window of the program running in `at`'s home.
std::string window_of(const testing::ShellLaunch& at) {
  std::optional<std::string> window;
  eventually([&] {
    auto pid = testing::program_in(fs::canonical(at.home.path));
    if (!pid) return false;
    std::string found = at.x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(*pid)});
    if (found.empty()) return false;
    window = found.substr(0, found.find('\n'));
    return true;
  });
  return window.value_or("");
}

void press(const testing::ShellLaunch& shell, const std::string& window, const std::string& keys) {
  shell.x({"xdotool", "windowactivate", "--sync", window});
  shell.x({"xdotool", "key", "--clearmodifiers", keys});
}

// ---- documents ---------------------------------------------------------------

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A ZIP archive of stored (uncompressed) entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto fields = [&](std::string& s) {
      put_le(s, 20, 2);  // version needed
      put_le(s, 0x0800, 2);  // UTF-8 names
      put_le(s, 0, 2);  // stored
      put_le(s, 0, 4);  // time and date
      put_le(s, crc.checksum(), 4);
      put_le(s, static_cast<std::uint32_t>(data.size()), 4);
      put_le(s, static_cast<std::uint32_t>(data.size()), 4);
      put_le(s, static_cast<std::uint32_t>(name.size()), 2);
      put_le(s, 0, 2);  // extra field
    };
    put_le(out, 0x04034b50, 4);
    fields(out);
    out += name + data;
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 20, 2);  // version made by
    fields(directory);
    put_le(directory, 0, 2);  // comment
    put_le(directory, 0, 2);  // disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, offset, 4);
    directory += name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);  // disks
  put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(out, static_cast<std::uint32_t>(directory.size()), 4);
  put_le(out, at, 4);
  put_le(out, 0, 2);  // comment
  return out;
}

struct Document {
  std::string name;
  std::string content;
};

const std::string kMixedTree =
    R"({"data":{"text":"根"},"children":[)"
    R"({"data":{"text":"链接","hyperlink":"https://example.org"},"children":[]},)"
    R"({"data":{"text":"备注","note":"一条备注"},"children":[]},)"
    R"({"data":{"text":"<p><strong>粗</strong>体</p>","richText":true},"children":[]},)"
    R"({"data":{"text":"标记","icon":["priority_1","progress_3"]},"children":[]},)"
    R"({"data":{"text":"图片","image":"data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIyMCIgaGVpZ2h0PSIxMCIvPg==","imageSize":{"width":20,"height":10}},"children":[]},)"
    R"({"data":{"text":"收起","expand":false},"children":[{"data":{"text":"藏着"},"children":[]}]},)"
    R"({"data":{"text":"概要","generalization":[{"text":"总结"}]},"children":[{"data":{"text":"甲"},"children":[]}]}]})";

std::vector<Document> launch_documents() {
  return {
      {"链接.smm", R"({"data":{"text":"根"},"children":[{"data":{"text":"链接","hyperlink":"https://example.org"},"children":[]}]})"},
      {"混合.smm", kMixedTree},
      {"完整.smm", R"({"layout":"mindMap","root":)" + kMixedTree + R"(,"theme":{"template":"default","config":{}}})"},
      {"链接.mm", "<map version=\"1.0.1\"><node TEXT=\"根\">"
                  "<node TEXT=\"链接\" LINK=\"https://example.org\"/>"
                  "<node TEXT=\"备注\"><richcontent TYPE=\"NOTE\"><html><head/><body><p>一条备注</p></body></html></richcontent></node>"
                  "<node TEXT=\"收起\" FOLDED=\"true\"><icon BUILTIN=\"full-2\"/><node TEXT=\"藏着\"/></node>"
                  "</node></map>\n"},
      {"链接.xmind",
       stored_zip({{"content.json",
                    R"([{"id":"s","class":"sheet","title":"图","rootTopic":{"id":"r","class":"topic","title":"根","children":{"attached":[)"
                    R"({"id":"a","title":"链接","href":"https://example.org"},)"
                    R"({"id":"b","title":"备注","notes":{"plain":{"content":"一条备注"}}},)"
                    R"({"id":"c","title":"标签","labels":["一"]}]}}}])"},
                   {"metadata.json", "{}"},
                   {"manifest.json", R"({"file-entries":{"content.json":{},"metadata.json":{}}})"}})},
      {"大纲.md", "# 根\n## [链接](https://example.org)\n正文\n## 二\n"},
      {"大纲.txt", "根\n\t一\n\t\t一一\n\t二\n"},
      {"空.md", ""},
  };
}

// ---- tests ---------------------------------------------------------------------

TEST_F(ShellEditor, ADocumentOpenedAtLaunchShowsAsSavedAndClosesWithoutASnapshot) {
  struct Launch {
    std::string name;
    std::unique_ptr<testing::ShellLaunch> at;
    std::unique_ptr<HostProcess> p;
    fs::path snapshot() const { return at->data() / "autosave.json"; }
    std::string saved() const { return "file=" + name + " dot=false status=已保存"; }
  };
  for (int round = 1, rounds = launches_per_document(); round <= rounds; ++round) {
    // One start-up at a time, as a user launches; each document then waits
    // while the next one starts.
    std::vector<Launch> launches;
    for (auto& doc : launch_documents()) {
      SCOPED_TRACE(doc.name + ", launch " + std::to_string(round));
      Launch l{doc.name, std::make_unique<testing::ShellLaunch>(shell->display), nullptr};
      l.at->extra_env = shell->extra_env;
      l.p = l.at->start({l.at->file(doc.name, doc.content).string()});
      EXPECT_EQ(wait_report_starting(*l.p, "__openInitialFile ").value_or("none"), "__openInitialFile " + l.saved())
          << l.p->stderr_text();
      launches.push_back(std::move(l));
    }
    std::this_thread::sleep_for(kStillSavedAfter);
    for (auto& l : launches) {
      SCOPED_TRACE(l.name + ", launch " + std::to_string(round));
      std::size_t before = reports(*l.p).size();
      l.at->send("screen");
      EXPECT_EQ(wait_report_starting(*l.p, "screen ", before).value_or("none"), "screen " + l.saved());
      EXPECT_FALSE(fs::exists(l.snapshot()));
      press(*l.at, window_of(*l.at), "ctrl+w");
      EXPECT_EQ(l.p->wait_exit(std::chrono::seconds(20)), 0) << l.p->stderr_text();
      EXPECT_FALSE(fs::exists(l.snapshot()));
    }
  }
}

TEST_F(ShellEditor, ADocumentHandedOverByALaterLaunchAsksBeforeItReplacesUnsavedWork) {
  testing::SessionBus bus(shell->home.path);
  shell->extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  const fs::path a = shell->file("甲.smm", R"({"data":{"text":"甲"},"children":[]})");
  const fs::path b = shell->file("乙.smm", R"({"data":{"text":"乙"},"children":[]})");
  auto first = start({a.string()});
  ASSERT_TRUE(wait_report(*first, "__openInitialFile file=甲.smm dot=false status=已保存")) << first->stderr_text();
  shell->send("edit");
  ASSERT_TRUE(wait_report(*first, "edited file=甲.smm dot=true status=未保存")) << first->stderr_text();
  std::string stored;
  ASSERT_TRUE(eventually([&] {
    stored = fs::exists(snapshot()) ? testing::read_text(snapshot()) : "";
    return stored.find("改过的") != std::string::npos;
  })) << first->stderr_text();
  const std::string window = window_of(*shell);

  const std::string unsaved = "file=甲.smm dot=true status=未保存";
  const std::string question =
      "question " + unsaved + " question=当前导图尚未保存|“甲.smm”的更改尚未保存，继续将丢失这些更改。|不保存并继续|取消|true";
  struct Answer {
    const char* key;
    std::string after;
  };
  for (const Answer& answer : {Answer{"Escape", "__hostOpenPath " + unsaved},
                               Answer{"Return", "__hostOpenPath file=乙.smm dot=false status=已保存"}}) {
    SCOPED_TRACE(answer.key);
    std::size_t before = reports(*first).size();
    auto later = shell->start({b.string()});
    EXPECT_EQ(later->wait_exit(std::chrono::seconds(20)), 0) << later->stderr_text();
    EXPECT_EQ(wait_report_starting(*first, "question ", before).value_or("none"), question) << first->stderr_text();
    press(*shell, window, answer.key);
    EXPECT_EQ(wait_report_starting(*first, "__hostOpenPath ", before).value_or("none"), answer.after)
        << first->stderr_text();
    // The snapshot of the unsaved work is as it was.
    EXPECT_EQ(testing::read_text(snapshot()), stored);
  }
  press(*shell, window, "ctrl+w");
  EXPECT_EQ(first->wait_exit(std::chrono::seconds(20)), 0) << first->stderr_text();
}

}  // namespace
}  // namespace orbimind
