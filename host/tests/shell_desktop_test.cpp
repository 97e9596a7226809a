// The window as a desktop program: documents dragged onto it from a file
// manager, the web view's own context menu, the launch from the desktop
// entry's Exec line, and the class and icon the window shows the desktop.
// Screenshots go to the folder ORBIMIND_TEST_SHOTS names, when it is set.
#include "platform/gtk/context_menu.hpp"
#include "shell_support.hpp"

#include <boost/json.hpp>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orbimind {
namespace {

using testing::eventually;
using testing::Helper;
using testing::HostProcess;
using testing::reports;
using testing::ShellTest;
using testing::shown_menus;
using testing::shown_window;
using testing::wait_report;
namespace fs = std::filesystem;

using ShellDesktop = ShellTest;

// Everything the page was asked before this has been done once it answers.
void settle(testing::ShellLaunch& shell, HostProcess& p, const std::string& mark) {
  shell.send("fixture:" + mark);
  ASSERT_TRUE(wait_report(p, mark)) << p.stderr_text();
}

void right_click(const testing::ShellLaunch& shell, const std::string& window, int x, int y) {
  shell.x({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "3"});
}

TEST_F(ShellDesktop, TheViewShowsNoMenuOfItsOwnOutsideTextFields) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  std::string window = shown_window(*shell, *p);
  shell->send("own-menu");
  ASSERT_TRUE(wait_report(*p, "own menu ready"));

  struct Case {
    const char* what;
    int x, y;
    std::vector<std::string> page_saw;  // the page's reports of the click
  };
  const Case cases[] = {
      {"the page's background", 700, 500, {"contextmenu html"}},
      {"the page's title bar, where the page shows its own menu", 700, 20, {"page menu", "contextmenu bar"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::size_t before = reports(*p).size();
    right_click(*shell, window, c.x, c.y);
    ASSERT_TRUE(wait_report(*p, c.page_saw.back(), before)) << c.what << "\n" << p->stderr_text();
    settle(*shell, *p, "after-" + std::to_string(++n));
    auto r = reports(*p);
    EXPECT_EQ(std::vector<std::string>(r.begin() + static_cast<std::ptrdiff_t>(before), r.end() - 1), c.page_saw)
        << c.what;
    testing::screenshot(*shell, "right-click-" + std::to_string(n));
    EXPECT_EQ(shown_menus(*shell), std::vector<std::string>{}) << c.what;
    shell->x({"xdotool", "key", "Escape"});
  }
}

TEST_F(ShellDesktop, InATextFieldTheViewsMenuHasItsEditingItems) {
  std::unique_ptr<HostProcess> p;
  ASSERT_TRUE(start_page(p));
  std::string window = shown_window(*shell, *p);
  for (const char* field : {"field", "rich-field"}) {
    std::size_t before = reports(*p).size();
    shell->send(field);
    ASSERT_TRUE(wait_report(*p, "field ready", before));
    right_click(*shell, window, 300, 320);
    ASSERT_TRUE(eventually([&] { return !shown_menus(*shell).empty(); })) << field << "\n" << p->stderr_text();
    testing::screenshot(*shell, std::string("menu-in-") + field);
    // The first item cuts the selected text to the clipboard.
    shell->x({"xdotool", "key", "Down", "Return"});
    EXPECT_TRUE(eventually([&] { return shown_menus(*shell).empty(); })) << field;
    before = reports(*p).size();
    shell->send("report-field");
    EXPECT_TRUE(wait_report(*p, "field ", before)) << field << "\n" << p->stderr_text();
    EXPECT_EQ(shell->x({"xclip", "-o", "-selection", "clipboard"}), "hello world") << field;
  }
}

// Needs no display: the menu is only built and filtered.
TEST(ViewMenu, KeepsOnlyTheEditingItemsAndTheSeparatorsBetweenThem) {
  constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  using Actions = std::vector<WebKitContextMenuAction>;
  struct Case {
    const char* what;
    Actions menu, kept;
  };
  const Case cases[] = {
      {"the page's menu",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a rich text field's menu",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, kSep, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"separators left at the ends or side by side",
       {kSep, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_BOLD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : c.menu)
      webkit_context_menu_append(menu, action == kSep ? webkit_context_menu_item_new_separator()
                                                      : webkit_context_menu_item_new_from_stock_action(action));
    platform::keep_editing_items(menu);
    Actions kept;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      kept.push_back(webkit_context_menu_item_is_separator(item) ? kSep
                                                                 : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(kept, c.kept) << c.what;
    g_object_unref(menu);
  }
}

// Drags from a stand-in file manager window onto the program's window at
// (x, y), by default its middle, as a hand does: press, move in steps over
// the window, let go.
void drag_onto(testing::ShellLaunch& shell, const std::string& window, const std::vector<std::string>& offer,
               std::optional<std::pair<int, int>> at = std::nullopt) {
  std::vector<std::string> argv{ORBIMIND_DRAG_SOURCE};
  argv.insert(argv.end(), offer.begin(), offer.end());
  Helper source(argv, shell.env(), shell.home.path);
  ASSERT_TRUE(source.wait_output("mapped\n")) << source.output();
  std::string found = shell.x({"xdotool", "search", "--onlyvisible", "--name", "^drag-source$"});
  std::string id = found.substr(0, found.find('\n'));
  shell.x({"xdotool", "windowmove", "--sync", id, "0", "0"});
  testing::Placement from = testing::placement_of(shell, id), to = testing::placement_of(shell, window);
  const int fx = from.x + from.width / 2, fy = from.y + from.height / 2;
  const int tx = to.x + (at ? at->first : to.width / 2 + 100), ty = to.y + (at ? at->second : to.height / 2);
  shell.x({"xdotool", "mousemove", std::to_string(fx), std::to_string(fy), "mousedown", "1"});
  for (int step = 1; step <= 12; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    shell.x({"xdotool", "mousemove", std::to_string(fx + (tx - fx) * step / 12), std::to_string(fy + (ty - fy) * step / 12)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shell.x({"xdotool", "mouseup", "1"});
  // The drop asks the source for its data before the source may go.
  ASSERT_TRUE(source.wait_output("sent ")) << source.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::string file_uri(const fs::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

TEST_F(ShellDesktop, DroppedDocumentsOpenAsALaterLaunchsDoAndNothingDroppedLeavesThePage) {
  std::unique_ptr<HostProcess> p;
  std::uint16_t port = start_page(p);
  ASSERT_TRUE(port);
  std::string window = shown_window(*shell, *p);
  fs::path map = shell->file("思维 导图 'one'.smm"), notes = shell->file("b.md", "# b"),
           pdf = shell->file("c.pdf", "%PDF-1.4"), picture = shell->file("d.png", "png");
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/?platform=linux";

  // What opens nothing and leaves the page where it is: files that are no
  // map, a web address, one of the service's own pages, plain text. The map
  // dropped last shows when all of them have been dealt with.
  std::size_t before = reports(*p).size();
  for (const auto& offer : std::vector<std::vector<std::string>>{{file_uri(pdf), file_uri(picture)},
                                                                  {"https://example.org/elsewhere"},
                                                                  {page + "&dropped"},
                                                                  {"--text", "just some text"},
                                                                  {file_uri(map)}})
    drag_onto(*shell, window, offer);
  ASSERT_TRUE(wait_report(*p, "hostOpenPath " + map.string(), before)) << p->stderr_text();
  auto r = reports(*p);
  std::vector<std::string> seen(r.begin() + static_cast<std::ptrdiff_t>(before), r.end());
  EXPECT_EQ(seen, std::vector<std::string>{"hostOpenPath " + map.string()});
  EXPECT_EQ(shell->opened(), "");  // nothing went to the browser
  testing::screenshot(*shell, "after-drops");

  // Of several files the first map opens, as from a second launch.
  before = reports(*p).size();
  drag_onto(*shell, window, {file_uri(pdf), file_uri(notes), file_uri(map)});
  EXPECT_TRUE(wait_report(*p, "hostOpenPath " + notes.string(), before)) << p->stderr_text();
  settle(*shell, *p, "dropped");
  r = reports(*p);
  EXPECT_EQ(std::vector<std::string>(r.begin() + static_cast<std::ptrdiff_t>(before), r.end()),
            (std::vector<std::string>{"hostOpenPath " + notes.string(), "dropped"}));

  // Over a text field too a map opens and the field keeps its text; a web
  // address is the field's to take in.
  for (const char* field : {"field", "rich-field"}) {
    before = reports(*p).size();
    shell->send(field);
    ASSERT_TRUE(wait_report(*p, "field ready", before));
    drag_onto(*shell, window, {file_uri(map)}, std::pair{300, 320});
    EXPECT_TRUE(wait_report(*p, "hostOpenPath " + map.string(), before)) << field << "\n" << p->stderr_text();
    shell->send("report-field");
    EXPECT_TRUE(wait_report(*p, "field hello world", before)) << field << "\n" << p->stderr_text();
  }
  before = reports(*p).size();
  shell->send("field");
  ASSERT_TRUE(wait_report(*p, "field ready", before));
  drag_onto(*shell, window, {"https://example.org/"}, std::pair{300, 320});  // after the field's text
  shell->send("report-field");
  EXPECT_TRUE(wait_report(*p, "field hello worldhttps://example.org/", before)) << p->stderr_text();
  EXPECT_EQ(shell->opened(), "");
}

std::string desktop_entry_value(const std::string& key) {
  std::ifstream in(ORBIMIND_DESKTOP_ENTRY);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

TEST_F(ShellDesktop, TheDesktopEntryOpensADocumentOfAnyNameAndTheWindowCarriesItsClassAndIcon) {
  // The entry's Exec line names the program on PATH, as installed.
  fs::path bin = shell->home.path / "bin";
  fs::create_directories(bin);
  fs::create_symlink(testing::host_executable(), bin / "orbimind");
  std::map<std::string, std::string> env = shell->env();
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  fs::path document = shell->file("-思维 导图 \"引号\" 'q' $HOME.smm", "{\"root\":{\"data\":{\"text\":\"x\"}}}");

  // gio launches the entry as a desktop does, %f expanded and quoted; the
  // program it starts is no child of this test.
  struct StopAtEnd {
    fs::path cwd;
    ~StopAtEnd() {
      if (auto pid = testing::program_in(cwd)) ::kill(*pid, SIGKILL);
    }
  } stop{shell->home.path};
  Helper launch({"gio", "launch", ORBIMIND_DESKTOP_ENTRY, document.string()}, env, shell->home.path);
  ASSERT_EQ(launch.wait_exit(std::chrono::seconds(20)), 0) << launch.output();
  ASSERT_TRUE(launch.wait_output("fixture:loaded ")) << launch.output();
  shell->send("ui-ready");
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = shell->visible_window()).has_value(); })) << launch.output();
  const std::string path_json = boost::json::serialize(boost::json::string(document.string()));
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : reports(launch.output()))
      if (r.starts_with("openInitialFile {") && r.find("\"path\":" + path_json) != std::string::npos) return true;
    return false;
  })) << launch.output();

  EXPECT_EQ(shell->x({"xprop", "-id", *window, "WM_CLASS"}),
            "WM_CLASS(STRING) = \"app.orbimind.Orbimind\", \"" + desktop_entry_value("StartupWMClass") + "\"\n");
  std::string icon = shell->x({"xprop", "-id", *window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0,$1\\n", "_NET_WM_ICON"});
  EXPECT_TRUE(icon.starts_with("_NET_WM_ICON=") && icon != "_NET_WM_ICON=0,0\n") << icon;
  testing::screenshot(*shell, "launched-from-the-entry");
}

}  // namespace
}  // namespace orbimind
