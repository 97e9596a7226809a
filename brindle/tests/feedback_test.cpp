// The feedback client against a local feedback service: validation,
// signatures, notifications and their acknowledgements.
#include "support.hpp"

#include <brindle/services.hpp>
#include <brindle/store.hpp>

#include <gtest/gtest.h>

namespace brindle::testing {
namespace {

namespace bj = boost::json;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// n counts copies, not bytes: 2000 copies of a Chinese character are 2000 characters but 6000
// bytes in UTF-8. The limit tests rely on that difference.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Boost.JSON objects keep the order of insertion, so comparing this list checks the order of the
// keys as well as their presence.
std::vector<std::string> keys_of(const bj::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

// A missing key or a value that is not a string throws, which fails the test instead of comparing
// a default.
std::string text(const bj::value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

// The feedback service: answers every path with `answers[path]`, `{"success":true}` otherwise.
struct Rig {
  TempDir dir;
  MockServer server;
  // Guards answers, which the handler reads while a test may be replacing an entry.
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  Jobs jobs;
  // Created in the constructor body, since the configuration needs the server's address and must
  // pass through adjust first.
  std::unique_ptr<Services> svc;

  explicit Rig(std::string key = kKey, std::function<void(BrindleConfig&)> adjust = {}) {
    server.set_handler([this](const Seen& s) {
      std::lock_guard lock(mutex);
      auto it = answers.find(s.target);
      return it == answers.end() ? Answer{200, R"({"success":true})"} : it->second;
    });
    auto cfg = test_config(dir.path, server.base(), server.base(), key);
    if (adjust) adjust(cfg);
    svc = std::make_unique<Services>(std::move(cfg), jobs.runner());
  }
  // Background jobs use svc, which is the first member to be destroyed, so they have to end before
  // that.
  ~Rig() { jobs.wait(); }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(a);
  }
  Seen last(std::string_view target) const {
    for (const auto& s : server.seen())
      if (s.target == target) return s;
    return {};
  }
  fs::path state() const { return dir.path / "brindle-state.json"; }
};

// Compared as a value, where the order of the keys does not count. Tests that compare serialized
// text check the order too.
bj::value refused(std::string_view error) { return bj::object{{"success", false}, {"error", error}}; }

SubmitRequest submit(std::string content, std::vector<Attachment> attachments = {}, std::string kind = "feature",
                     std::string contact = "") {
  SubmitRequest r{std::move(kind), std::move(content), std::move(contact), std::nullopt};
  // An empty list leaves the field unset, so these requests look like ones sent without
  // attachments.
  if (!attachments.empty()) r.attachments = std::move(attachments);
  return r;
}

// Walks the limits from both sides. Lengths count characters after trimming, where the ideographic
// space U+3000 is a blank too. Kinds, extensions and the "DATA:" prefix are matched without regard
// to case, and a name without a dot has no extension even when it reads "png".
TEST(FeedbackSubmit, ValidatesBeforeSendingAnything) {
  // Five characters but 15 bytes in UTF-8, so a limit counted in bytes would also let the
  // four-character case through.
  const std::string five = "你好世界啊";
  // 5 × 1024 × 1024 bytes, exactly the limit for an image. The Base64 text is about 7 million
  // characters long, so the limit has to apply to the decoded size.
  const std::string img_max = base64(std::string(5'242'880, 'p'));
  const std::string img_over = base64(std::string(5'242'881, 'p'));
  // One such file stays under the 10MB limit, but three make 24,000,000 bytes and break the 20MB
  // total.
  const std::string eight_mb = base64(std::string(8'000'000, 'z'));
  // This is "aGVsbG8=". The "not Base64" case is the same text without the final "=", so padding
  // is required.
  const std::string small = base64("hello");
  struct Case {
    const char* name;
    SubmitRequest request;
    // Where several attachments are bad, the error belongs to the first one in order: in the last
    // case b.exe is reported, not the nameless attachment behind it.
    std::string error;  // empty: accepted and sent
  } cases[] = {
      {"kind with blanks and capitals", submit(five, {}, "  Bug "), ""},
      {"unknown kind", submit(five, {}, "question"), "反馈类型不合法"},
      {"4 characters", submit("你好世界"), "反馈内容长度需在 5~2000 字符"},
      {"5 characters", submit(five), ""},
      {"5 after trimming", submit("\u3000 " + five + "\n"), ""},
      {"2000 characters", submit(repeat("字", 2000)), ""},
      {"2001 characters", submit(repeat("字", 2001)), "反馈内容长度需在 5~2000 字符"},
      {"contact of 200", submit(five, {}, "bug", repeat("联", 200)), ""},
      {"contact of 201", submit(five, {}, "bug", repeat("联", 201)), "联系方式过长"},
      {"largest image", submit(five, {{"Shot.PNG", "image/png", img_max}}), ""},
      {"image one byte over", submit(five, {{"Shot.PNG", "image/png", img_over}}), "图片附件不能超过 5MB"},
      {"empty image", submit(five, {{"a.gif", "image/gif", ""}}), "图片附件不能超过 5MB"},
      {"empty file", submit(five, {{"notes.txt", "text/plain", ""}}), "附件不能超过 10MB"},
      {"unsupported type", submit(five, {{"app.exe", "application/octet-stream", small}}), "附件类型不支持"},
      {"no extension", submit(five, {{"png", "image/png", small}}), "附件类型不支持"},
      {"blank name", submit(five, {{"  ", "text/plain", small}}), "附件信息不完整"},
      {"blank mime", submit(five, {{"a.txt", " ", small}}), "附件信息不完整"},
      {"not Base64", submit(five, {{"a.txt", "text/plain", "aGVsbG8"}}), "附件数据无效"},
      {"data URL", submit(five, {{"a.md", "text/markdown", "DATA:text/markdown;base64," + small}}), ""},
      {"four attachments", submit(five, std::vector<Attachment>(4, {"a.txt", "text/plain", small})), "附件最多 3 个"},
      {"three files of 8 MB",
       submit(five, {{"a.zip", "application/zip", eight_mb}, {"b.pdf", "application/pdf", eight_mb},
                     {"c.log", "text/plain", eight_mb}}),
       "附件总大小不能超过 20MB"},
      {"first failing rule wins",
       submit(five, {{"a.txt", "text/plain", small}, {"b.exe", "x", small}, {"", "", "!"}}), "附件类型不支持"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request counts below start from zero.
    Rig rig;
    auto reply = rig.svc->submit(c.request);
    if (c.error.empty()) {
      EXPECT_EQ(bj::serialize(reply), R"({"success":true})") << c.name;
      EXPECT_EQ(rig.server.count("/submit"), 1u) << c.name;
    } else {
      EXPECT_EQ(reply, refused(c.error)) << c.name;
      // A refused request must not reach the service, not even in part.
      EXPECT_TRUE(rig.server.seen().empty()) << c.name;
    }
  }
}

// Rebuilds the signature from the body that arrived, using the documented-by-test order of fields,
// so a change in that order or in the normalising of a value shows up here.
TEST(FeedbackSubmit, SignsWhatItSends) {
  Rig rig;
  // 0x89 bytes are not valid UTF-8, which makes sure that the attachment is handled as bytes and
  // not as text.
  const std::string shot = std::string(1000, '\x89') + "PNG";
  const std::string notes = "first line\nsecond";
  // Blanks and capitals are put into the kind, the content, the contact and the attachment's name
  // and type; the checks below expect the normalised values.
  rig.svc->submit(submit("  界面卡顿，请优化  ",
                         {{" Shot.PNG ", " Image/PNG ", "data:image/png;base64," + base64(shot)},
                          {"notes.txt", "text/plain", base64(notes)}},
                         " BUG", " me@example.test "));
  auto body = rig.last("/submit").json().as_object();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"legacy_id", "hw_id", "edition", "app_version", "app", "kind",
                                                     "content", "contact", "client_open_count", "nonce", "ts", "sig",
                                                     "attachments"}));
  EXPECT_EQ(text(body, "kind"), "bug");
  EXPECT_EQ(text(body, "content"), "界面卡顿，请优化");
  EXPECT_EQ(text(body, "contact"), "me@example.test");
  EXPECT_EQ(text(body, "app"), "orbimind");
  EXPECT_EQ(text(body, "hw_id"), "hw-test-1");
  // The number comes from the test configuration's device identity and is part of the signed text
  // as well.
  EXPECT_EQ(body.at("client_open_count").to_number<int>(), 7);
  const std::string ts = std::to_string(body.at("ts").to_number<std::uint64_t>());
  const std::string nonce = text(body, "nonce");
  // The nonce starts with the signed timestamp and the process id; the rest is left open here.
  EXPECT_TRUE(nonce.starts_with(ts + "-" + std::to_string(::getpid()) + "-")) << nonce;

  // One attachment's part of the digest: a hash over name, type, decoded size and content hash.
  // Name and type must be the normalised ones, "Shot.PNG" and "image/png", or the signatures
  // differ.
  auto line = [](std::string name, std::string mime, const std::string& bytes) {
    return sha256_hex(name + "|" + mime + "|" + std::to_string(bytes.size()) + "|" + sha256_hex(bytes));
  };
  // The hashes are joined by newlines in the order of sending and hashed again, so swapping two
  // attachments changes the signature.
  std::string digest = sha256_hex(line("Shot.PNG", "image/png", shot) + "\n" + line("notes.txt", "text/plain", notes));
  // The empty places before and after hw-test-1 are legacy_id and edition, which keep their
  // separators. Content and contact go in as hashes, so a "|" typed by the user cannot shift the
  // fields. The app key is sent but not signed.
  std::string base = "|hw-test-1||1.0.13|bug|" + sha256_hex("界面卡顿，请优化") + "|" + sha256_hex("me@example.test") +
                     "|7|" + nonce + "|" + ts + "|" + digest;
  EXPECT_EQ(text(body, "sig"), hmac_hex(kKey, base));
  const auto& sent = body.at("attachments").as_array();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(text(sent[0], "name"), "Shot.PNG");
  EXPECT_EQ(text(sent[0], "mime"), "image/png");
  // The body keeps the data URL prefix, whereas the digest above covers the decoded bytes.
  EXPECT_EQ(text(sent[0], "data"), "data:image/png;base64," + base64(shot)) << "data goes as the page sent it";

  // Without attachments there is neither the key nor the digest.
  rig.svc->submit(submit("五个字符呀"));
  // back() picks the second submission, as two requests for this path have been seen by now.
  body = rig.server.seen().back().json().as_object();
  EXPECT_FALSE(body.contains("attachments"));
  // The text ends with the timestamp, without a trailing separator for the missing digest. An
  // empty contact is still hashed and not left blank.
  EXPECT_EQ(text(body, "sig"), hmac_hex(kKey, "|hw-test-1||1.0.13|feature|" + sha256_hex("五个字符呀") + "|" +
                                                  sha256_hex("") + "|7|" + text(body, "nonce") + "|" +
                                                  std::to_string(body.at("ts").to_number<std::uint64_t>())));
  // Both submissions can fall in the same second of the same process, so the timestamp and the
  // process id alone would not make the nonce unique.
  EXPECT_NE(text(body, "nonce"), nonce);
}

// A reply needs one character where a submission needs five. The .bmp attachment holds valid
// Base64, so its type is the reason for the refusal.
TEST(FeedbackReply, ValidatesAndSigns) {
  struct Case {
    ReplyRequest request;
    std::string error;
  } cases[] = {
      {{" ", "内容", std::nullopt}, "反馈不存在"},
      {{"t1", " \n", std::nullopt}, "回复内容不能为空"},
      {{"t1", repeat("回", 2001), std::nullopt}, "回复内容长度需在 1~2000 字符"},
      {{"t1", "x", std::vector<Attachment>{{"a.bmp", "image/bmp", "AA=="}}}, "附件类型不支持"},
  };
  // One Rig serves the whole table: none of the refused replies may reach the server, so a single
  // check after the loop is enough.
  Rig rig;
  for (const auto& c : cases) EXPECT_EQ(rig.svc->reply(c.request), refused(c.error)) << c.error;
  EXPECT_TRUE(rig.server.seen().empty());

  const std::string log = "trace";
  rig.svc->reply({" t1 ", " 谢谢 ", std::vector<Attachment>{{"run.log", "TEXT/PLAIN", base64(log)}}});
  auto body = rig.last("/reply").json().as_object();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"legacy_id", "hw_id", "app", "thread_id", "content", "nonce", "ts",
                                                     "sig", "attachments"}));
  const std::string ts = std::to_string(body.at("ts").to_number<std::uint64_t>());
  // With one attachment there is nothing to join, but its hash is hashed once more all the same.
  std::string digest = sha256_hex(sha256_hex("run.log|text/plain|5|" + sha256_hex(log)));
  EXPECT_EQ(text(body, "sig"),
            hmac_hex(kKey, "|hw-test-1|t1|" + sha256_hex("谢谢") + "|" + text(body, "nonce") + "|" + ts + "|" + digest));
  EXPECT_EQ(text(body, "thread_id"), "t1");
}

// The signed text is just the identity, nonce and timestamp; the full flag is sent outside the
// signature. The reply must come back with its keys and order unchanged.
TEST(FeedbackList, SignsTheMessagesRequestAndPassesTheAnswerThrough) {
  Rig rig;
  rig.answer("/messages", Answer{200, R"({"success":true,"threads":[{"id":"t1","kind":"bug"}],"feedback_threads":[]})"});
  auto reply = rig.svc->list();
  EXPECT_EQ(bj::serialize(reply), R"({"success":true,"threads":[{"id":"t1","kind":"bug"}],"feedback_threads":[]})");
  auto body = rig.last("/messages").json().as_object();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"legacy_id", "hw_id", "app", "nonce", "ts", "sig", "full"}));
  EXPECT_EQ(body.at("full"), true);
  EXPECT_EQ(text(body, "sig"), hmac_hex(kKey, "|hw-test-1|" + text(body, "nonce") + "|" +
                                                  std::to_string(body.at("ts").to_number<std::uint64_t>())));
  EXPECT_FALSE(fs::exists(rig.state())) << "the list stores nothing";
}

// No connection, an answer that is not JSON and a missing signing key look the same to the page:
// "offline". A JSON body is passed on even with status 429, so the page can show the service's own
// reason.
TEST(FeedbackService, AnswersOfflineWhenItCannotBeHeard) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // nullopt: nothing listens
    // When empty, the client cannot sign, and the check below expects that it sends nothing.
    std::string key;
    std::string expected;
  } cases[] = {
      {"down", std::nullopt, kKey, R"({"success":false,"error":"offline"})"},
      {"not JSON", Answer{200, "<html>maintenance</html>", "text/html"}, kKey, R"({"success":false,"error":"offline"})"},
      {"no signing key", Answer{200, R"({"success":true})"}, "", R"({"success":false,"error":"offline"})"},
      {"JSON error status", Answer{429, R"({"success":false,"error":"提交过于频繁"})"}, kKey,
       R"({"success":false,"error":"提交过于频繁"})"},
  };
  for (const auto& c : cases) {
    Rig rig(c.key, [&](BrindleConfig& cfg) {
      // Points the client at a port where nothing listens; the Rig's own server keeps running but
      // is not asked.
      if (!c.answer) cfg.feedback_base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    });
    // The same answer is set for the three paths, so submit, list and reply can share one expected
    // text.
    for (const char* path : {"/submit", "/messages", "/reply"}) rig.answer(path, c.answer.value_or(Answer{}));
    EXPECT_EQ(bj::serialize(rig.svc->submit(submit("五个字符呀"))), c.expected) << c.name;
    EXPECT_EQ(bj::serialize(rig.svc->list()), c.expected) << c.name;
    EXPECT_EQ(bj::serialize(rig.svc->reply({"t1", "好的", std::nullopt})), c.expected) << c.name;
    if (c.key.empty()) {
      EXPECT_TRUE(rig.server.seen().empty());
    }
    EXPECT_FALSE(fs::exists(rig.state())) << c.name;
  }
}

TEST(FeedbackService, RefusesWithoutADeviceIdentity) {
  // The open count is still there; the empty identifier alone has to cause the refusal.
  Rig rig(kKey, [](BrindleConfig& cfg) { cfg.identity = [] { return DeviceIdentity{"", 3}; }; });
  EXPECT_EQ(rig.svc->submit(submit("五个字符呀")), refused("设备标识缺失"));
  EXPECT_EQ(rig.svc->list(), refused("设备标识缺失"));
  EXPECT_EQ(rig.svc->reply({"t1", "好的", std::nullopt}), refused("设备标识缺失"));
  // notifications() has no error to check here, so the test waits for a possible job and then
  // looks for requests.
  rig.svc->notifications();
  rig.jobs.wait();
  EXPECT_TRUE(rig.server.seen().empty());
}

// ---- notifications

bj::object reply_with(std::string id, std::optional<bj::value> show_count = std::nullopt, bool read = false) {
  bj::object r{{"id", std::move(id)}, {"content", "回复"}, {"read", read}};
  if (show_count) r["show_count"] = *show_count;
  return r;
}

bj::object thread_with(std::string id, bj::array replies) {
  return bj::object{{"id", std::move(id)}, {"kind", "bug"}, {"status", 1}, {"replies", std::move(replies)}};
}

Answer messages(bj::array threads, std::optional<bj::array> announcements = std::nullopt) {
  // The replies go under feedback_threads while threads stays empty, so a client reading the wrong
  // key would find nothing to show.
  bj::object o{{"success", true}, {"threads", bj::array{}}, {"feedback_threads", std::move(threads)}};
  // No key and an empty array are different answers: without the key, the stored announcements
  // stay.
  if (announcements) o["announcements"] = *announcements;
  return Answer{200, bj::serialize(o)};
}

// Shows the notifications until none is left, acknowledging each card shown.
std::map<std::string, int> show_until_empty(Services& svc) {
  std::map<std::string, int> shown;
  // The limit is needed because an announcement with show_once set to false does not run out by
  // being shown.
  for (int round = 0; round < 30; ++round) {
    auto n = svc.notifications();
    // The shown lists are set but empty, ready to be filled; the dismissed ones stay unset, so
    // this loop only reports showings.
    AckRequest ack{std::nullopt, std::vector<std::string>{}, std::nullopt, std::vector<std::string>{}};
    for (const auto& t : n.at("threads").as_array())
      for (const auto& r : t.at("replies").as_array()) ack.shown_ids->push_back(text(r, "id"));
    for (const auto& a : n.at("announcements").as_array()) ack.shown_announcement_ids->push_back(text(a, "id"));
    if (ack.shown_ids->empty() && ack.shown_announcement_ids->empty()) break;
    for (const auto& id : *ack.shown_ids) ++shown[id];
    for (const auto& id : *ack.shown_announcement_ids) ++shown[id];
    svc.acknowledge(ack);
  }
  return shown;
}

TEST(FeedbackNotifications, ShowEachReplyAsOftenAsItAllows) {
  Rig rig;
  rig.answer("/messages",
             messages(bj::array{thread_with("t-a", bj::array{reply_with("absent"), reply_with("zero", bj::value(0))}),
                                thread_with("t-b", bj::array{reply_with("three", bj::value(3)),
                                                             reply_with("fifty", bj::value(50)),
                                                             reply_with("negative", bj::value(-4)),
                                                             reply_with("text", bj::value("5")),
                                                             reply_with("read", bj::value(3), true)}),
                                thread_with("t-c", bj::array{})},
                      bj::array{bj::object{{"id", "once"}}, bj::object{{"id", "again"}, {"show_once", false}},
                                bj::object{{"id", "done"}, {"read", true}}}));
  // The first call answers from the stored state, which is still empty, and starts the refresh in
  // the background. What the server sent can be seen only after the wait, in the next call.
  EXPECT_EQ(bj::serialize(rig.svc->notifications()), R"({"success":true,"threads":[],"announcements":[]})");
  rig.jobs.wait();

  auto first = rig.svc->notifications();
  // Three threads were sent; t-c has no replies and is left out.
  ASSERT_EQ(first.at("threads").as_array().size(), 2u);
  EXPECT_EQ(text(first.at("threads").as_array()[0], "kind"), "bug") << "other keys pass through";
  EXPECT_EQ(first.at("threads").as_array()[1].at("replies").as_array().size(), 4u) << "the read reply is left out";

  auto shown = show_until_empty(*rig.svc);
  // A missing, zero, negative or textual show_count allows one showing, and 50 is cut to 10. The
  // 30 for "again" is the loop's own limit, not one of the client's. The announcement "done" is
  // missing because it was already read.
  EXPECT_EQ(shown, (std::map<std::string, int>{{"absent", 1}, {"zero", 1}, {"three", 3}, {"fifty", 10},
                                               {"negative", 1}, {"text", 1}, {"once", 1}, {"again", 30}}));
  StoreData d = read_store(rig.state());
  EXPECT_TRUE(d.feedback_pending_threads.empty());
  // The counters are removed together with the replies they belong to, so the state file does not
  // grow with finished ones.
  EXPECT_TRUE(d.feedback_reply_show_counts.empty());
  EXPECT_EQ(rig.server.count("/messages"), 1u) << "one refresh for every call within the interval";

  // Dismissed, the lasting announcement goes too, and the service hears of it.
  rig.svc->acknowledge({std::nullopt, std::nullopt, std::vector<std::string>{" again ", ""}, std::nullopt});
  EXPECT_TRUE(rig.svc->notifications().at("announcements").as_array().empty());
  rig.jobs.wait();
  auto body = rig.last("/announcements/read").json().as_object();
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"legacy_id", "hw_id", "app", "nonce", "ts", "sig", "announcement_ids"}));
  EXPECT_EQ(bj::serialize(body.at("announcement_ids")), R"(["again"])");
  // The ids enter the signature as a hash, here of the single id.
  EXPECT_EQ(text(body, "sig"), hmac_hex(kKey, "|hw-test-1|" + sha256_hex("again") + "|" + text(body, "nonce") + "|" +
                                                  std::to_string(body.at("ts").to_number<std::uint64_t>())));
}

TEST(FeedbackNotifications, DismissingARepliesPrunesItsThread) {
  Rig rig;
  rig.answer("/messages", messages(bj::array{thread_with("t1", bj::array{reply_with("a"), reply_with("b")}),
                                             thread_with("t2", bj::array{reply_with("c")})}));
  rig.svc->notifications();
  rig.jobs.wait();
  // "c" has no show_count and so allows one showing. Reporting it uses that up, and t2 goes with
  // its last reply.
  rig.svc->acknowledge({std::nullopt, std::vector<std::string>{"c"}, std::nullopt, std::nullopt});
  EXPECT_EQ(read_store(rig.state()).feedback_pending_threads.size(), 1u) << "t2 has nothing left to show";

  rig.svc->acknowledge({std::vector<std::string>{"a"}, std::nullopt, std::nullopt, std::nullopt});
  auto n = rig.svc->notifications();
  ASSERT_EQ(n.at("threads").as_array().size(), 1u);
  // Dismissing "a" takes that reply out and leaves its neighbour in the same thread untouched.
  EXPECT_EQ(bj::serialize(n.at("threads").as_array()[0].at("replies")), bj::serialize(bj::array{reply_with("b")}));

  rig.svc->acknowledge({std::nullopt, std::vector<std::string>{"b"}, std::nullopt, std::nullopt});
  StoreData d = read_store(rig.state());
  EXPECT_TRUE(d.feedback_pending_threads.empty());
  EXPECT_TRUE(d.feedback_reply_show_counts.empty()) << "counts of pruned threads disappear";
  // Dismissed ids are remembered, whereas "b" and "c", which merely used up their showings, are
  // not.
  EXPECT_EQ(d.feedback_seen_reply_ids, std::vector<std::string>{"a"});

  // The service is told about the dismissal in the background, so the request is looked up after
  // the wait.
  rig.jobs.wait();
  auto body = rig.last("/read").json().as_object();
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"legacy_id", "hw_id", "app", "nonce", "ts", "sig", "reply_ids"}));
  EXPECT_EQ(bj::serialize(body.at("reply_ids")), R"(["a"])");
  EXPECT_EQ(text(body, "sig"), hmac_hex(kKey, "|hw-test-1|" + sha256_hex("a") + "|" + text(body, "nonce") + "|" +
                                                  std::to_string(body.at("ts").to_number<std::uint64_t>())));
}

TEST(FeedbackNotifications, DismissedIdsKeepTheNewest200) {
  Rig rig;
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back("r" + std::to_string(i));
  // Of r0 to r249 the newest 200 remain, r50 to r249, in both lists.
  rig.svc->acknowledge({ids, std::nullopt, ids, std::nullopt});
  // r249 is already stored and must not be added twice. r10 had been dropped, so it is appended as
  // new; that makes 201 entries and pushes out r50, leaving r51 in front. The announcements are
  // not touched and still begin with r50.
  rig.svc->acknowledge({std::vector<std::string>{"r249", "r10"}, std::nullopt, std::nullopt, std::nullopt});
  StoreData d = read_store(rig.state());
  ASSERT_EQ(d.feedback_seen_reply_ids.size(), 200u);
  EXPECT_EQ(d.feedback_seen_reply_ids.front(), "r51");
  EXPECT_EQ(d.feedback_seen_reply_ids.back(), "r10");
  EXPECT_EQ(d.feedback_seen_announcement_ids.front(), "r50");
}

TEST(FeedbackNotifications, RefreshMergesThreadsAndReplacesAnnouncements) {
  // An interval of zero makes each call refresh, so the three answers below are fetched without
  // any waiting for time to pass.
  Rig rig(kKey, [](BrindleConfig& cfg) { cfg.timings.refresh_interval = std::chrono::seconds(0); });
  StoreData d;
  d.feedback_pending_threads = {thread_with("t1", bj::array{reply_with("old")}), thread_with("t0", bj::array{reply_with("z")})};
  d.feedback_announcements = {bj::object{{"id", "gone"}}};
  // Written after the Services object was built, so the stored threads count only if it reads the
  // file when it is called.
  write_file(rig.state(), serialize_store(d));

  rig.answer("/messages", messages(bj::array{thread_with("t1", bj::array{reply_with("new")}),
                                             thread_with("t2", bj::array{reply_with("x")}), thread_with("t3", bj::array{})},
                                   bj::array{bj::object{{"id", "fresh"}}}));
  rig.svc->notifications();
  rig.jobs.wait();
  StoreData after = read_store(rig.state());
  // t1 is replaced where it stands, losing its old reply. t0 stays although the server no longer
  // lists it, t2 is appended, and t3 is left out for having no replies.
  EXPECT_EQ(bj::serialize(after.feedback_pending_threads),
            bj::serialize(bj::array{thread_with("t1", bj::array{reply_with("new")}),
                                    thread_with("t0", bj::array{reply_with("z")}),
                                    thread_with("t2", bj::array{reply_with("x")})}));
  EXPECT_EQ(bj::serialize(after.feedback_announcements), R"([{"id":"fresh"}])");

  // Without an announcements key they stay; a non-JSON answer changes nothing.
  rig.answer("/messages", messages(bj::array{}));
  rig.svc->notifications();
  rig.jobs.wait();
  EXPECT_EQ(bj::serialize(read_store(rig.state()).feedback_announcements), R"([{"id":"fresh"}])");
  // The whole file is compared as bytes, so any rewriting with different content after the failed
  // refresh would be noticed.
  std::string before = read_file(rig.state());
  rig.answer("/messages", Answer{502, "bad gateway", "text/plain"});
  rig.svc->notifications();
  rig.jobs.wait();
  EXPECT_EQ(read_file(rig.state()), before);
  EXPECT_EQ(rig.server.count("/messages"), 3u) << "with no interval every call refreshes";
}

// The second call comes without a wait in between, so the first may still be running; the refresh
// has to be claimed when it starts and not when its answer arrives. A call after it has finished
// must not start another one either.
TEST(FeedbackNotifications, TwoCallsWithinTheIntervalStartOneRefresh) {
  Rig rig;
  rig.answer("/messages", messages(bj::array{thread_with("t1", bj::array{reply_with("a")})}));
  rig.svc->notifications();
  rig.svc->notifications();
  rig.jobs.wait();
  EXPECT_EQ(rig.server.count("/messages"), 1u);
  EXPECT_EQ(rig.svc->notifications().at("threads").as_array().size(), 1u);
  rig.jobs.wait();
  EXPECT_EQ(rig.server.count("/messages"), 1u);
}

}  // namespace
}  // namespace brindle::testing
