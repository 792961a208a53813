// The bridge's wire format: incoming messages, answer scripts and event scripts.
#include "platform/webshell/bridge_protocol.h"

#include <gtest/gtest.h>

namespace qv::webshell::bridge {
namespace {

TEST(BridgeProtocol, ParsesJsonArgumentsAndRawBodies) {
  auto json = parse_message(R"({"id": 7, "key": "k", "cmd": "desktop_set_unread", "args": {"count": 3}})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->callback_id, 7u);
  EXPECT_EQ(json->key, "k");
  EXPECT_EQ(json->command, "desktop_set_unread");
  EXPECT_EQ(std::get<Json>(json->body), (Json{{"count", 3}}));

  auto raw = parse_message(R"({"id": 1, "key": "k", "cmd": "c", "raw": "AP8H"})");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(std::get<RawBody>(raw->body), (RawBody{0, 255, 7}));

  // No args: an empty object. No key: parsed, so the core can drop it.
  auto bare = parse_message(R"({"id": 2, "cmd": "c"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<Json>(bare->body), Json::object());
  EXPECT_EQ(bare->key, "");
  EXPECT_EQ(parse_message(R"({"id": 2, "key": 5, "cmd": "c"})")->key, "");
}

TEST(BridgeProtocol, RefusesMessagesNobodyCouldAnswer) {
  const char* bad[] = {
      "",
      "not json",
      "[1, 2]",
      R"({"key": "k", "cmd": "c"})",
      R"({"id": -1, "key": "k", "cmd": "c"})",
      R"({"id": 1.5, "key": "k", "cmd": "c"})",
      R"({"id": "1", "key": "k", "cmd": "c"})",
      R"({"id": 1, "key": "k"})",
      R"({"id": 1, "key": "k", "cmd": ""})",
      R"({"id": 1, "key": "k", "cmd": "c", "args": {}, "raw": ""})",
      R"({"id": 1, "key": "k", "cmd": "c", "raw": 5})",
      R"({"id": 1, "key": "k", "cmd": "c", "raw": "AP8"})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_message(text)) << text;
}

TEST(BridgeProtocol, DecodesStandardBase64WithPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""},           {"Zg==", "f"},     {"Zm8=", "fo"},   {"Zm9v", "foo"},  {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"}, {"Zg=", std::nullopt}, {"Z===", std::nullopt}, {"Zg==Zg==", std::nullopt},
      {"Zm9v!A==", std::nullopt}, {"Zm-_", std::nullopt}, {"=Zm9", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
    } else {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    }
  }
}

TEST(BridgeProtocol, AnswersResolveWithJsonAndRejectWithText) {
  const struct {
    Result<std::string> answer;
    bool ok;
    std::string text;
  } cases[] = {
      {"null", true, "null"},
      {R"({"a":[1,"x"]})", true, R"({"a":[1,"x"]})"},
      {std::unexpected(std::string("main window \"x\" not found\n")), false, "main window \"x\" not found\n"},
      // An answer that is not JSON would fail the page's parse: it becomes a rejection.
      {"1);alert(1", false, "the command's answer is not valid JSON"},
      {"", false, "the command's answer is not valid JSON"},
  };
  for (const auto& c : cases) {
    const Answer a = answer_of(c.answer);
    EXPECT_EQ(a.ok, c.ok) << c.text;
    EXPECT_EQ(a.text, c.text);
  }
}

TEST(BridgeProtocol, EventItemsCarryThePayloadAsOneJsonText) {
  Json payload = Json::object();
  payload["jpegBase64"] = std::string(500 * 1024, 'A');
  payload["quote"] = "\"</script>\\\n\x01";
  payload["bad"] = std::string("\xff");
  const std::string item = event_item("desktop-capture-frame", payload);
  EXPECT_LE(item.capacity() - item.size(), 64u) << "the estimate should be close";
  Json back = Json::parse(item);
  ASSERT_TRUE(back.is_array());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], "desktop-capture-frame");
  EXPECT_EQ(back[1]["jpegBase64"], payload["jpegBase64"]);
  EXPECT_EQ(back[1]["quote"], payload["quote"]);
  EXPECT_EQ(back[1]["bad"], "\xEF\xBF\xBD");  // invalid UTF-8 replaced, not thrown
  EXPECT_EQ(item, R"(["desktop-capture-frame",{"jpegBase64":")" + std::string(500 * 1024, 'A') +
                      R"(","quote":"\"</script>\\\n\u0001","bad":"�"}])");
}

// The event's text is written by the shell's own writer for speed: it must say exactly what the
// JSON library says, whatever the value.
TEST(BridgeProtocol, EventItemsSayWhatTheLibrarySays) {
  // clang-format off
  const Json cases[] = {
      nullptr, true, 0, -7, 18446744073709551615u, 1.5, 1e300, "", "plain / text ~\x7f",
      "ключ \"quoted\" \\ \t\n\x1f", std::string("bad \xc3\x28 \xff end"), Json::array(), Json::object(),
      Json::parse(R"({"b":[1,{"c":null,"ä":"ü"}],"a":{"":[[]]},"tab\t":"x"})"),
  };
  // clang-format on
  for (const Json& value : cases) {
    const std::string expected =
        "[\"e\"," + value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "]";
    EXPECT_EQ(event_item("e", value), expected);
  }
}

}  // namespace
}  // namespace qv::webshell::bridge
