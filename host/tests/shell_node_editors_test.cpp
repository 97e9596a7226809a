// The node editors and the style panel in the real window with the editor
// page, driven by real keys and the real pointer: Enter breaks a line,
// Ctrl+Enter saves, Escape cancels, also from a button of the dialog; the
// panel's swatches, size field and title-bar drag, with only undo reaching the
// map; the note tooltip on a resting pointer. What was saved is read back
// from the page's map.
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <sstream>
#include <thread>
#include <utility>

namespace orbimind {
namespace {

using testing::ask_page;
using testing::eventually;
using testing::HostProcess;
using testing::reports;
namespace bj = boost::json;

constexpr const char* kReadyLine = "[init] 前端骨架就绪（ui-ready）——窗口上屏";

class ShellNodeEditors : public testing::ShellTest {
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
  std::string ask(const std::string& command, const std::string& prefix) { return ask_page(*shell, *p, command, prefix); }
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
  void move(int x, int y) { shell->x({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)}); }
  // The centre of what "el:ID" or "q:SELECTOR" finds.
  std::pair<int, int> centre_of(const std::string& what) {
    auto colon = what.find(':');
    std::istringstream at(ask(what, what.substr(0, colon) + " " + what.substr(colon + 1) + " "));
    int x = -1, y = -1;
    at >> x >> y;
    return {x, y};
  }
  void type(const std::string& text) { shell->x({"xdotool", "type", "--delay", "20", text}); }
  bool shown(const std::string& id) { return ask("shown:" + id, "shown " + id + " ") == "true"; }
  // A dialog takes its field's focus a frame after it shows; keys typed
  // before would go elsewhere.
  void wait_focus(const std::string& id) {
    EXPECT_TRUE(eventually([&] { return ask("focus", "focus ") == id; })) << id << " " << ask("focus", "focus ");
  }
  void wait_shown(const std::string& id, bool want) {
    EXPECT_TRUE(eventually([&] { return shown(id) == want; })) << id << " " << want << "\n" << p->stderr_text();
  }
  // The root's children, as the page holds them.
  bj::array children() { return bj::parse(ask("tree", "tree ")).as_array(); }
  bj::object first_child() { return children().at(0).as_object(); }
  bool toasted(const std::string& text) {
    return eventually([&] {
      auto r = reports(*p);
      return std::find(r.begin(), r.end(), "toast-shown " + text) != r.end();
    });
  }
  std::unique_ptr<HostProcess> p;
  std::string window;
};

TEST_F(ShellNodeEditors, EnterBreaksALineCtrlEnterSavesEscapeCancels) {
  auto doc = shell->file("editors.smm", R"({"layout":"logicalStructure","root":{"data":{"text":"根"},"children":[
    {"data":{"text":"甲"},"children":[]}]},"theme":{"template":"default","config":{}}})");
  open_editor({doc.string()});
  ASSERT_TRUE(eventually([&] { return ask("node:甲", "node 甲 ") != "none"; }));

  // the long text box on the selected node
  click("node:甲");
  click("el:btnLongText");
  wait_shown("longTextMask", true);
  wait_focus("longTextArea");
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
  wait_focus("longTextArea");
  type(" discarded");
  key("Escape");
  wait_shown("longTextMask", false);
  EXPECT_EQ(first_child().at("text").as_string(), "<p>line one</p><p>line two</p>");

  // the note editor: the same keys
  click("node:line oneline two");
  ask("open:note", "opened ");
  wait_shown("noteMask", true);
  wait_focus("noteArea");
  type("a & b");
  key("Return");
  type("c");
  key("ctrl+Return");
  wait_shown("noteMask", false);
  EXPECT_EQ(first_child().at("note").as_string(), "a &amp; b\nc");
  EXPECT_TRUE(toasted("备注已保存"));
  ask("open:note", "opened ");
  wait_shown("noteMask", true);
  wait_focus("noteArea");
  type("zzz");
  key("Escape");
  wait_shown("noteMask", false);
  EXPECT_EQ(first_child().at("note").as_string(), "a &amp; b\nc");

  // the marker picker has no field: Escape on its button closes it, and
  // Delete there leaves the map alone
  ask("open:icons", "opened ");
  wait_shown("iconMask", true);
  wait_focus("iconDone");
  key("Delete");
  key("Escape");
  wait_shown("iconMask", false);
  EXPECT_EQ(first_child().at("text").as_string(), "<p>line one</p><p>line two</p>");
  for (const auto& r : reports(*p)) EXPECT_FALSE(r.starts_with("page-error")) << r;
}

TEST_F(ShellNodeEditors, StylePanelTakesRealClicksKeysAndDragsNoteTooltipFollowsThePointer) {
  auto doc = shell->file("styles.smm", R"({"layout":"logicalStructure","root":{"data":{"text":"根"},"children":[
    {"data":{"text":"甲","note":"a &lt;b&gt; b"},"children":[]},{"data":{"text":"乙"},"children":[]}]},
    "theme":{"template":"default","config":{}}})");
  open_editor({doc.string()});
  ASSERT_TRUE(eventually([&] { return ask("node:甲", "node 甲 ") != "none"; }));

  // the note shows once the pointer rests on its node, as text, and goes
  // when the pointer leaves for the canvas
  auto [nx, ny] = centre_of("el:mindMapContainer");
  move(nx, ny + 200);
  click("node:乙");
  std::string at = ask("node:甲", "node 甲 ");
  std::istringstream node_at(at);
  int ax = 0, ay = 0;
  node_at >> ax >> ay;
  move(ax, ay);
  EXPECT_TRUE(eventually([&] { return ask("tip", "tip ") == R"(["甲 · 备注","a <b> b"])"; })) << ask("tip", "tip ");
  move(nx, ny + 200);
  EXPECT_TRUE(eventually([&] { return ask("tip", "tip ") == "hidden"; }));

  // a swatch click styles the node; Delete and Tab then leave the map
  // alone, Ctrl+Z takes the colour back
  click("node:甲");
  ask("open:style", "opened ");
  wait_shown("styleMask", true);
  click("q:#styleTextColors .swatch:nth-child(2)");
  EXPECT_TRUE(eventually([&] {
    auto s = first_child().at("style").as_object();
    return s.contains("color") && s.at("color").as_string() == "#e5484d";
  })) << bj::serialize(first_child());
  key("Delete");
  key("Tab");
  EXPECT_EQ(children().size(), 2u) << bj::serialize(children());
  EXPECT_TRUE(shown("styleMask"));
  // past the history's 100 ms fold, so the colour is a step of its own
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("ctrl+z");
  EXPECT_TRUE(eventually([&] { return first_child().at("style").as_object().empty(); })) << bj::serialize(first_child());

  // the size field: typed digits and Enter set the size, Escape closes
  click("el:styleFontSize");
  type("20");
  key("Return");
  EXPECT_TRUE(eventually([&] {
    auto s = first_child().at("style").as_object();
    return s.contains("fontSize") && s.at("fontSize").to_number<int>() == 20;
  })) << bj::serialize(first_child());

  // dragged by its title bar; a double click there centres it again
  auto [px, py] = centre_of("el:stylePanel");
  auto [hx, hy] = centre_of("el:styleTitle");
  shell->x({"xdotool", "mousemove", "--window", window, std::to_string(hx), std::to_string(hy), "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) move(hx + 15 * step, hy + 10 * step);
  shell->x({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] { return centre_of("el:stylePanel") == std::make_pair(px + 150, py + 100); }))
      << centre_of("el:stylePanel").first << "," << centre_of("el:stylePanel").second;
  auto [tx, ty] = centre_of("el:styleTitle");
  shell->x({"xdotool", "mousemove", "--window", window, std::to_string(tx), std::to_string(ty), "click", "--repeat", "2", "1"});
  EXPECT_TRUE(eventually([&] { return centre_of("el:stylePanel") == std::make_pair(px, py); }));

  click("el:styleFontSize");
  key("Escape");
  wait_shown("styleMask", false);
  EXPECT_EQ(children().size(), 2u);
  for (const auto& r : reports(*p)) EXPECT_FALSE(r.starts_with("page-error")) << r;
}

}  // namespace
}  // namespace orbimind
