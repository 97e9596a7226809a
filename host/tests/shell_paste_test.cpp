// Paste and copy in the real window with the editor page: what other
// programs put on the X clipboard arrives as nodes through Ctrl+V and the
// menu's asynchronous read, what the editor copies reads back in them, and
// a pasted file opens without a question. The tree is read from the
// snapshot the page stores after each change.
#include "shell_support.hpp"

#include <boost/json.hpp>

namespace orbimind {
namespace {

using testing::eventually;
using testing::HostProcess;
using testing::plain_text;
using testing::reports;
namespace fs = std::filesystem;
namespace bj = boost::json;

// An empty stretch of the canvas: a click there selects nothing, and a
// paste then lands on the root.
constexpr int kCanvasX = 400, kCanvasY = 700;

const bj::object& data_of(const bj::value& node) { return node.at("data").as_object(); }
std::string text_of(const bj::value& node) { return plain_text(data_of(node).at("text").as_string()); }
const bj::array& children_of(const bj::value& node) { return node.at("children").as_array(); }
std::string field(const bj::value& node, const char* key) { return std::string(data_of(node).at(key).as_string()); }
// A map keeps each picture once, under a key in the root's data.
std::string picture(const bj::value& root, const bj::value& node) {
  return std::string(data_of(root).at("imgMap").at(field(node, "image")).as_string());
}

class ShellPaste : public testing::EditorWindowTest {
 protected:
  void offer(const std::string& target, const std::string& bytes) {
    ASSERT_TRUE(shell->offer_clipboard(target, bytes)) << target;
  }
  std::string clipboard(const std::string& target) {
    return testing::run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"}, shell->env()).out;
  }
  void click_node(const std::string& text, const std::string& what = "node") {
    std::istringstream at(ask(what + ":" + text, what + " " + text + " "));
    int x = -1, y = -1;
    at >> x >> y;
    ASSERT_GE(x, 0) << what << " " << text << " not drawn";
    click(x, y);
  }
  // Ctrl+V on the canvas, once the page has the paste event.
  void paste_on_canvas() {
    std::size_t seen = reports(*p).size();
    click(kCanvasX, kCanvasY);
    key("ctrl+v");
    ASSERT_TRUE(eventually([&] {
      auto r = reports(*p);
      return std::any_of(r.begin() + static_cast<std::ptrdiff_t>(seen), r.end(),
                         [](const std::string& s) { return s.starts_with("paste "); });
    })) << p->stderr_text();
  }
};

TEST_F(ShellPaste, TextHtmlAPictureAndFileListsFromOtherProgramsBecomeNodes) {
  open_editor();
  fs::path report = shell->file("报告 1.txt", "x"), sheet = shell->file("sheet.ods", "y"), memo = shell->file("memo.md", "z");
  auto icon = testing::call(port, testing::Call{"GET", "/icon.png", {}, ""});
  ASSERT_EQ(icon.status, 200);
  const std::string url = "file://" + (shell->home.path / "docs/%E6%8A%A5%E5%91%8A%201.txt").string();

  struct Case {
    std::string target, bytes;
  };
  const Case cases[] = {
      {"UTF8_STRING", "计划\n\t第一步 https://example.org/a\n\t第二步"},
      {"text/html", "<ul><li>甲 &amp; 乙</li><li><b>丙</b></li></ul>"},
      {"image/png", icon.body},
      {"text/uri-list", "# copied\r\n" + url + "\r\nfile://" + sheet.string() + "\r\n"},
      {"x-special/gnome-copied-files", "copy\nfile://" + memo.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    offer(c.target, c.bytes);
    paste_on_canvas();
  }
  bj::value root = snapshot_root([](const bj::value& r) { return children_of(r).size() >= 7; });
  const auto& kids = children_of(root);
  ASSERT_EQ(kids.size(), 7u) << bj::serialize(root);
  // Indented text: a subtree, the address in running text a link.
  EXPECT_EQ(text_of(kids[0]), "计划");
  ASSERT_EQ(children_of(kids[0]).size(), 2u);
  EXPECT_EQ(text_of(children_of(kids[0])[0]), "第一步 https://example.org/a");
  EXPECT_EQ(field(children_of(kids[0])[0], "hyperlink"), "https://example.org/a");
  // HTML alone: its text, the entity decoded once and escaped once.
  EXPECT_EQ(text_of(kids[1]), "甲 & 乙");
  EXPECT_EQ(field(kids[1], "text"), "甲 &amp; 乙");
  EXPECT_EQ(text_of(kids[2]), "丙");
  // The picture at its own size (under the limit).
  EXPECT_EQ(text_of(kids[3]), "");
  EXPECT_TRUE(picture(root, kids[3]).starts_with("data:image/png;base64,"));
  EXPECT_EQ(data_of(kids[3]).at("imageSize").at("width").to_number<int>(), 256);
  // File lists: one linked node per file, named after it; no text nodes.
  const std::vector<fs::path> files = {report, sheet, memo};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(text_of(kids[4 + i]), files[i].filename().string());
    EXPECT_EQ(field(kids[4 + i], "hyperlink"), files[i].string());
  }
  // What arrived in the page with each paste event.
  auto r = reports(*p);
  auto carried = [&](const std::string& start) {
    return std::count_if(r.begin(), r.end(), [&](const std::string& s) { return s.starts_with(start); });
  };
  EXPECT_EQ(carried("paste types="), 5);
  EXPECT_EQ(carried("paste types=text/html"), 1);
  EXPECT_EQ(carried("paste types=text/uri-list"), 1);
}

TEST_F(ShellPaste, ACopiedCollapsedBranchReadsAsIndentedTextElsewhereAndPastesBackWhole) {
  const std::string image =
      "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI0MCIgaGVpZ2h0PSIzMCIvPg==";
  fs::path doc = shell->file("branch.smm", R"({"layout":"logicalStructure","root":{"data":{"text":"根"},"children":[
    {"data":{"text":"分支","expand":false,"fontWeight":"bold","note":"备注 &amp; 说明","image":")" + image +
                                                R"(","imageSize":{"width":40,"height":30}},
     "children":[{"data":{"text":"叶一"},"children":[{"data":{"text":"深处"},"children":[]}]},
                 {"data":{"text":"叶二"},"children":[]}]}]},
    "theme":{"template":"default","config":{}}})");
  open_editor({doc.string()});
  ASSERT_TRUE(eventually([&] { return ask("node:分支", "node 分支 ") != "none"; }));
  click_node("分支");
  key("ctrl+c");
  ASSERT_TRUE(testing::wait_report(*p, "toast-shown 已复制 4 个节点（缩进文本）")) << p->stderr_text();
  EXPECT_EQ(clipboard("UTF8_STRING"), "分支\n\t叶一\n\t\t深处\n\t叶二");

  click_node("根");
  key("ctrl+v");
  bj::value root = snapshot_root([](const bj::value& r) { return children_of(r).size() == 2; });
  const bj::value& copy = children_of(root)[1];
  EXPECT_EQ(text_of(copy), "分支");
  EXPECT_EQ(field(copy, "fontWeight"), "bold");
  EXPECT_EQ(field(copy, "note"), "备注 &amp; 说明");
  EXPECT_EQ(picture(root, copy), image);
  ASSERT_EQ(children_of(copy).size(), 2u);
  EXPECT_EQ(text_of(children_of(children_of(copy)[0])[0]), "深处");
  EXPECT_NE(field(copy, "uid"), field(children_of(root)[0], "uid"));
}

TEST_F(ShellPaste, APastedFileOpensWithoutAQuestionAndAnotherLocalFileAsksFirst) {
  fs::path pasted = shell->file("pasted.txt", "p"), other = shell->file("other.txt", "o");
  fs::path doc = shell->file("links.smm", R"({"layout":"logicalStructure","root":{"data":{"text":"根"},"children":[
    {"data":{"text":"别处","hyperlink":")" + other.string() + R"("},"children":[]}]},
    "theme":{"template":"default","config":{}}})");
  open_editor({doc.string()});
  ASSERT_TRUE(eventually([&] { return ask("link:别处", "link 别处 ") != "none"; }));
  offer("text/uri-list", "file://" + pasted.string() + "\r\n");
  paste_on_canvas();
  ASSERT_TRUE(eventually([&] { return ask("link:pasted.txt", "link pasted.txt ") != "none"; }));

  click_node("pasted.txt", "link");
  ASSERT_TRUE(eventually([&] { return shell->opened() == pasted.string() + "\n"; })) << shell->opened();
  EXPECT_EQ(ask("confirm", "confirm "), "hidden");

  // A link the user did not paste asks first; Escape declines.
  click_node("别处", "link");
  ASSERT_TRUE(eventually([&] { return ask("confirm", "confirm ") == "shown"; }));
  key("Escape");
  ASSERT_TRUE(eventually([&] { return ask("confirm", "confirm ") == "hidden"; }));
  EXPECT_EQ(shell->opened(), pasted.string() + "\n");
}

TEST_F(ShellPaste, TheMenusAsynchronousReadGetsTextAfterAClick) {
  open_editor();
  // As text editors offer it; the web clipboard's types come from these names.
  offer("text/plain;charset=utf-8", "菜单粘贴的文字");
  ASSERT_EQ(ask("menu-paste", "armed "), "menu-paste");
  click(kCanvasX, kCanvasY);
  click(120, 110);
  bj::value root = snapshot_root([](const bj::value& r) { return children_of(r).size() == 1; });
  EXPECT_EQ(text_of(children_of(root)[0]), "菜单粘贴的文字");

}

// The services' dialogs in the window: the device number reaches the X
// clipboard, a web link the desktop's default application, and a picture
// on the X clipboard pasted into the feedback text becomes an attachment,
// named by its type.
TEST_F(ShellPaste, TheServiceDialogsCopyTheDeviceNumberOpenLinksAndTakePastedPictures) {
  open_editor();
  auto centre_of = [&](const std::string& selector) {
    std::istringstream at(ask("box:" + selector, "box " + selector + " "));
    int x = -1, y = -1;
    at >> x >> y;
    EXPECT_GE(x, 0) << selector << " not drawn";
    return std::pair{x, y};
  };
  ASSERT_EQ(ask("services:about", "services about "), "open");
  testing::screenshot(*shell, "about-dialog");
  auto [dx, dy] = centre_of(".brindle-about-device");
  click(dx, dy);
  const std::string device =
      std::string(bj::parse(testing::read_text(shell->data() / "config.json")).at("hw_device_id").as_string());
  ASSERT_FALSE(device.empty());
  EXPECT_TRUE(eventually([&] { return clipboard("UTF8_STRING") == device; })) << clipboard("UTF8_STRING");

  auto [lx, ly] = centre_of(".brindle-about-links button");
  click(lx, ly);
  EXPECT_TRUE(eventually([&] { return shell->opened().find("https://orbimind.app/\n") != std::string::npos; }))
      << shell->opened();

  key("Escape");
  ASSERT_EQ(ask("services:feedback", "services feedback "), "open");
  auto icon = testing::call(port, testing::Call{"GET", "/icon.png", {}, ""});
  ASSERT_EQ(icon.status, 200);
  offer("image/png", icon.body);
  auto [fx, fy] = centre_of("#brindle-feedback-modal .brindle-content");
  click(fx, fy);
  key("ctrl+v");
  EXPECT_TRUE(eventually([&] { return ask("chips", "chips ") == R"(["image.png"])"; })) << p->stderr_text();
  testing::screenshot(*shell, "feedback-dialog");
}

}  // namespace
}  // namespace orbimind
