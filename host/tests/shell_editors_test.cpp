// The node editors in the real window with the editor page, driven by real
// keys: Enter breaks a line, Ctrl+Enter saves, Escape cancels, also from a
// button of the dialog; what was saved is read back from the page's map.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <sstream>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::reports;
namespace bj = boost::json;

constexpr const char* kReadyLine = "[init] 前端骨架就绪（ui-ready）——窗口上屏";

class ShellEditors : public testing::ShellTest {
 protected:
  // The editor page in its window, focused.
  void open_editor(const std::vector<std::string>& args) {
    shell->extra_env["ORBIMIND_FIXTURE_PAGE"] = "editor";
    p = shell->start(args);
    ASSERT_TRUE(p->wait_listening(std::chrono::seconds(20))) << p->stderr_text();
    ASSERT_TRUE(eventually([&] { return p->stderr_text().find(kReadyLine) != std::string::npos; })) << p->stderr_text();
    std::optional<std::string> w;
    ASSERT_TRUE(eventually([&] { return (w = shell->visible_window()).has_value(); }));
    window = *w;
    shell->x({"xdotool", "windowactivate", "--sync", window});
  }
  // The answer to a driver command: the text after `prefix` in its report.
  std::string ask(const std::string& command, const std::string& prefix) {
    std::size_t seen = reports(*p).size();
    shell->send(command);
    std::string answer;
    EXPECT_TRUE(eventually([&] {
      auto r = reports(*p);
      for (std::size_t i = seen; i < r.size(); ++i)
        if (r[i].starts_with(prefix)) answer = r[i].substr(prefix.size());
      return !answer.empty();
    })) << command << "\n" << p->stderr_text();
    return answer;
  }
  // Clicks what "node:TEXT" or "el:ID" finds.
  void click(const std::string& what) {
    auto colon = what.find(':');
    std::istringstream at(ask(what, what.substr(0, colon) + " " + what.substr(colon + 1) + " "));
    int x = -1, y = -1;
    at >> x >> y;
    ASSERT_GE(x, 0) << what << " not shown";
    shell->x({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }
  void key(const std::string& k) { shell->x({"xdotool", "key", "--clearmodifiers", k}); }
  void type(const std::string& text) { shell->x({"xdotool", "type", "--delay", "20", text}); }
  bool shown(const std::string& id) { return ask("shown:" + id, "shown " + id + " ") == "true"; }
  void wait_shown(const std::string& id, bool want) {
    EXPECT_TRUE(eventually([&] { return shown(id) == want; })) << id << " " << want << "\n" << p->stderr_text();
  }
  // The first child of the root, as the page holds it.
  bj::object first_child() {
    bj::value v = bj::parse(ask("tree", "tree "));
    return v.as_array().at(0).as_object();
  }
  bool toasted(const std::string& text) {
    return eventually([&] {
      auto r = reports(*p);
      return std::find(r.begin(), r.end(), "toast-shown " + text) != r.end();
    });
  }
  std::unique_ptr<HostProcess> p;
  std::string window;
};

TEST_F(ShellEditors, EnterBreaksALineCtrlEnterSavesEscapeCancels) {
  auto doc = shell->file("editors.smm", R"({"layout":"logicalStructure","root":{"data":{"text":"根"},"children":[
    {"data":{"text":"甲"},"children":[]}]},"theme":{"template":"default","config":{}}})");
  open_editor({doc.string()});
  ASSERT_TRUE(eventually([&] { return ask("node:甲", "node 甲 ") != "none"; }));

  // the long text box on the selected node
  click("node:甲");
  click("el:btnLongText");
  wait_shown("longTextMask", true);
  key("ctrl+a");
  type("line one");
  key("Return");
  type("line two");
  EXPECT_TRUE(shown("longTextMask")) << "Enter is a line break";
  key("ctrl+Return");
  wait_shown("longTextMask", false);
  EXPECT_EQ(first_child().at("text").as_string(), "<p>line one</p><p>line two</p>");
  EXPECT_TRUE(toasted("节点文本已更新"));

  click("node:line oneline two");
  click("el:btnLongText");
  wait_shown("longTextMask", true);
  type(" discarded");
  key("Escape");
  wait_shown("longTextMask", false);
  EXPECT_EQ(first_child().at("text").as_string(), "<p>line one</p><p>line two</p>");

  // the note editor: the same keys
  click("node:line oneline two");
  ask("open:note", "opened ");
  wait_shown("noteMask", true);
  type("a & b");
  key("Return");
  type("c");
  key("ctrl+Return");
  wait_shown("noteMask", false);
  EXPECT_EQ(first_child().at("note").as_string(), "a &amp; b\nc");
  EXPECT_TRUE(toasted("备注已保存"));
  ask("open:note", "opened ");
  wait_shown("noteMask", true);
  type("zzz");
  key("Escape");
  wait_shown("noteMask", false);
  EXPECT_EQ(first_child().at("note").as_string(), "a &amp; b\nc");

  // the marker picker has no field: Escape on its button closes it, and
  // Delete there leaves the map alone
  ask("open:icons", "opened ");
  wait_shown("iconMask", true);
  key("Delete");
  key("Escape");
  wait_shown("iconMask", false);
  EXPECT_EQ(first_child().at("text").as_string(), "<p>line one</p><p>line two</p>");
  for (const auto& r : reports(*p)) EXPECT_FALSE(r.starts_with("page-error")) << r;
}

}  // namespace
}  // namespace orbimind
