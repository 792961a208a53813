// The bridge's wire format: reading call texts, answers, event items and their batches.
#include "platform/webshell/bridge_protocol.h"

#include "platform/webshell/calls_in_flight.h"
#include "platform/webshell/page_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::webshell::bridge {
namespace {

const std::string kPad(kPadding, ' ');

TEST(BridgeProtocol, ReadsTheEnvelopeArgumentsAndRawBodies) {
  // As the extension sends it (padded, read in place) and without the padding (read from a copy).
  for (const std::string& tail : {kPad, std::string()}) {
    auto json = read_message(R"({"id": 7, "key": "k", "cmd": "desktop_set_unread", "args": {"count": 3}})" + tail);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->callback_id, 7u);
    EXPECT_EQ(json->key, "k");
    EXPECT_EQ(json->command, "desktop_set_unread");
    EXPECT_EQ(std::get<Json>(json->body), (Json{{"count", 3}}));
    EXPECT_FALSE(json->payload);
    EXPECT_FALSE(json->body_error);
  }
  auto raw = read_message(R"({"id": 1, "key": "k", "cmd": "c", "raw": "AP8H"})");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(std::get<RawBody>(raw->body), (RawBody{0, 255, 7}));

  // No args: an empty object. No key: read, so the core can drop it.
  auto bare = read_message(R"({"id": 2, "cmd": "c"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<Json>(bare->body), Json::object());
  EXPECT_EQ(bare->key, "");
  EXPECT_EQ(read_message(R"({"id": 2, "key": 5, "cmd": "c"})")->key, "");

  // What the page script and the headless backend write reads back the same.
  auto written = read_message(message_text(9, "k", "plugin:image|new", RawBody{1, 2, 3, 4}));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->callback_id, 9u);
  EXPECT_EQ(std::get<RawBody>(written->body), (RawBody{1, 2, 3, 4}));
}

// Nothing a page's arguments hold can make the host see another id, key or command; a text that
// names a member twice (as a forged text would, to override the first) is not read at all.
TEST(BridgeProtocol, RefusesMessagesNobodyCouldAnswerOrThatNameAMemberTwice) {
  const char* bad[] = {
      "",
      "not json",
      "[1, 2]",
      R"({"key": "k", "cmd": "c"})",
      R"({"id": -1, "key": "k", "cmd": "c"})",
      R"({"id": 1.5, "key": "k", "cmd": "c"})",
      R"({"id": 01, "key": "k", "cmd": "c"})",
      R"({"id": "1", "key": "k", "cmd": "c"})",
      R"({"id": 18446744073709551616, "key": "k", "cmd": "c"})",
      R"({"id": 1, "key": "k"})",
      R"({"id": 1, "key": "k", "cmd": ""})",
      R"({"id": 1, "key": "k", "cmd": "c", "args": {}, "raw": ""})",
      R"({"id": 1, "key": "k", "cmd": "c", "raw": 5})",
      R"({"id": 1, "key": "k", "cmd": "c", "raw": "AP8"})",
      R"({"id": 1, "key": "k", "cmd": "c", "raw": "AP\u0038H"})",
      R"({"id": 1, "key": "k", "cmd": "echo", "args": {}, "cmd": "desktop_quit"})",
      R"({"id": 1, "key": "k", "cmd": "echo", "key": "guess", "args": {}})",
      R"({"id": 1, "id": 2, "key": "k", "cmd": "c"})",
      R"({"id": 1, "key": "k", "cmd": "c"} {"id": 2})",
      R"({"id": 1, "key": "k", "cmd": "c"}})",
      "{\"id\": 1, \"key\": \"k\", \"cmd\": \"c\xff\"}",
      "{\"id\": 1, \"key\": \"k\", \"cmd\": \"a\tb\"}",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(read_message(std::string(text) + kPad)) << text;
    EXPECT_FALSE(read_message(text)) << text;
  }
  // Past a call's size the text is refused unread.
  std::string huge(limits::kCallTextBytes + kPadding + 1, ' ');
  EXPECT_EQ(read_message(huge).error(), "bridge message is larger than a call may be");
}

// Arguments that cannot be read leave the envelope readable: the call is answered with why, once
// its key has been checked.
TEST(BridgeProtocol, ArgumentsThatCannotBeReadAreAnsweredWithWhy) {
  struct Case {
    std::string args;
    std::string error;
  };
  const std::string not_json = "the call's arguments are not valid JSON: ";
  const Case cases[] = {
      {R"({"a": "\q"})", not_json + "invalid value \"\\q\""},
      {R"({"a": "\ud800"})", not_json + "invalid value \"\\ud800\""},
      {R"({"a": "\udc00\ud800"})", not_json + "invalid value \"\\udc00\\ud800\""},
      {R"({"a": tru})", not_json + "invalid value tru"},
      {R"({"a": 01})", not_json + "invalid value 01"},
      {R"({"a": 1.})", not_json + "invalid value 1."},
      {R"({"a": 1e400})", not_json + "number overflow: 1e400"},
      {std::string(1100, '[') + std::string(1100, ']'), not_json + "nested deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    auto message = read_message(R"({"id": 4, "key": "k", "cmd": "c", "args": )" + c.args + "}");
    ASSERT_TRUE(message) << c.args;
    EXPECT_EQ(message->callback_id, 4u);
    EXPECT_EQ(message->key, "k");
    EXPECT_EQ(message->body_error.value_or("<read>"), c.error) << c.args;
  }
  // A structure broken inside the arguments: what follows cannot be trusted, so the error stands
  // whatever comes after.
  auto broken = read_message(R"({"id": 4, "key": "k", "cmd": "c", "args": [1 2], "cmd": "x"})");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->body_error && broken->body_error->starts_with(not_json)) << *broken->body_error;
}

// Arguments are held as at most a few times their text: a long list of tiny values is refused
// before it takes more; bytes read as a raw body take their own size.
TEST(BridgeProtocol, ArgumentsAreHeldWithinABudgetOfTheirText) {
  auto tiny_values = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i ? ",[]" : "[]";
    return text + "]";
  };
  auto small = read_message(R"({"id": 1, "key": "k", "cmd": "c", "args": )" + tiny_values(10000) + "}");
  ASSERT_TRUE(small && !small->body_error);
  EXPECT_EQ(std::get<Json>(small->body).size(), 10000u);
  auto large = read_message(R"({"id": 1, "key": "k", "cmd": "c", "args": )" + tiny_values(500'000) + "}");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body_error.value_or("<read>"),
            "the call's arguments would take more than 8 times their text (plus 1 MiB, at most 64 MiB) to hold; "
            "send large data as bytes (a Uint8Array or ArrayBuffer)");
  auto bytes = read_message(message_text(1, "k", "c", RawBody(2'000'000, 7)));
  ASSERT_TRUE(bytes && !bytes->body_error);
  EXPECT_EQ(std::get<RawBody>(bytes->body).size(), 2'000'000u);
  // Many members are read in time proportional to their number.
  std::string members = "{";
  for (int i = 0; i < 200000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  auto wide = read_message(R"({"id": 1, "key": "k", "cmd": "c", "args": )" + members + "}}");
  ASSERT_TRUE(wide && !wide->body_error);
  EXPECT_EQ(std::get<Json>(wide->body).size(), 200000u);
}

// The reader builds what the JSON library reads from the same text: types of numbers, member order,
// a key given twice (the last value at the first place), escapes.
TEST(BridgeProtocol, TheArgumentsAreWhatTheJsonLibraryReads) {
  // clang-format off
  const char* texts[] = {
      "null", "true", "false", "0", "-0", "7", "-7", "1.5", "-2.5e-3", "1E2", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e-400", "123456789012345678901234",
      R"("")", R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \ud83d\ude00")", "\"ключ ✓\"",
      "[]", "{}", "[[], {}, [1, [2, [3]]]]", R"({"b": 1, "a": 2, "c": {"z": [], "y": null}})",
      R"({"a": 1, "b": 2, "a": 3})", R"( { "spaced" : [ 1 , 2 ] } )",
  };
  // clang-format on
  for (const char* text : texts) {
    auto message = read_message(std::string(R"({"id": 1, "key": "k", "cmd": "c", "args": )") + text + "}");
    ASSERT_TRUE(message && !message->body_error) << text << ": " << (message ? *message->body_error : message.error());
    const Json expected = Json::parse(text);
    const Json& got = std::get<Json>(message->body);
    EXPECT_EQ(got.dump(), expected.dump()) << text;
    EXPECT_EQ(got.type(), expected.type()) << text;
    EXPECT_EQ(read_json(text, SIZE_MAX).value_or(Json("<error>")).dump(), expected.dump()) << text;
    EXPECT_TRUE(check_json(text)) << text;
  }
  for (const char* text : {"", "[1,]", "{\"a\"}", "nul", "\"\\u12\"", "1 2", "[1] x", "-", "\"\t\""}) {
    EXPECT_FALSE(check_json(text)) << text;
    EXPECT_FALSE(read_json(text, SIZE_MAX)) << text;
  }
}

// An emit's payload is checked, not built: it is kept as the page wrote it, pointing into the
// message, while the other arguments are read as usual.
TEST(BridgeProtocol, AnEmitsPayloadPassesOnAsThePageWroteIt) {
  // clang-format off
  const std::string payloads[] = {
      R"({"jpegBase64":"QUJD","n":1.50})", "[1, 2 ,3]", R"("text \"quoted\"")", "12", "null", "true",
      R"({"deep":[[[{"x":[]}]]]})",
  };
  // clang-format on
  for (const auto& payload : payloads) {
    for (const std::string command : {"plugin:event|emit", "plugin:event|emit_to"}) {
      auto owner = std::make_shared<std::string>(R"({"id":3,"key":"k","cmd":")" + command +
                                                 R"(","args":{"target":"main","payload": )" + payload +
                                                 R"( ,"event":"e"}})" + kPad);
      auto message = read_message(*owner, owner);
      ASSERT_TRUE(message && !message->body_error) << payload;
      ASSERT_TRUE(message->payload) << payload;
      EXPECT_EQ(message->payload->text, payload);
      EXPECT_GE(message->payload->text.data(), owner->data()) << "read where it lies";
      EXPECT_LT(message->payload->text.data(), owner->data() + owner->size());
      EXPECT_EQ(std::get<Json>(message->body), (Json{{"target", "main"}, {"event", "e"}}));
      EXPECT_EQ(event_item_json("e", message->payload->text), R"(["e",)" + payload + "]");
    }
  }
  // Only those two commands pass it on; a payload that is not JSON is the call's error.
  auto other = read_message(R"({"id":3,"key":"k","cmd":"plugin:event|listen","args":{"payload":[1]}})");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->payload);
  EXPECT_EQ(std::get<Json>(other->body), (Json{{"payload", {1}}}));
  auto bad = read_message(R"({"id":3,"key":"k","cmd":"plugin:event|emit","args":{"payload":[tru]}})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->payload);
  EXPECT_EQ(bad->body_error.value_or(""), "the call's arguments are not valid JSON: invalid value tru");
}

TEST(BridgeProtocol, RawBodiesAreStandardBase64WithPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""},           {"Zg==", "f"},     {"Zm8=", "fo"},   {"Zm9v", "foo"},  {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"}, {"Zg=", std::nullopt}, {"Z===", std::nullopt}, {"Zg==Zg==", std::nullopt},
      {"Zm9v!A==", std::nullopt}, {"Zm-_", std::nullopt}, {"=Zm9", std::nullopt},
      {"Zh==", std::nullopt},  // unused bits set: btoa never writes it, and "Zg==" is the same byte
  };
  // clang-format on
  for (const auto& c : cases) {
    auto message = read_message(R"({"id": 1, "key": "k", "cmd": "c", "raw": ")" + c.text + R"("})");
    if (!c.bytes) {
      ASSERT_FALSE(message) << c.text;
      EXPECT_TRUE(message.error().starts_with("bridge message's raw body: ")) << message.error();
    } else {
      ASSERT_TRUE(message) << c.text << ": " << message.error();
      const auto& bytes = std::get<RawBody>(message->body);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *c.bytes) << c.text;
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
      {"7", true, "7"},
      {std::unexpected(std::string("main window \"x\" not found\n")), false, "main window \"x\" not found\n"},
      // An answer that is not JSON would fail the page's parse: it becomes a rejection.
      {"1);alert(1", false, "the command's answer is not valid JSON"},
      {"1] , [2", false, "the command's answer is not valid JSON"},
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
      nullptr, true, false, 0, -7, std::numeric_limits<int64_t>::min(), 18446744073709551615u, 1.5, -0.0, 1e300,
      std::nan(""), "", "plain / text ~\x7f", "ключ \"quoted\" \\ \t\n\x1f", std::string("\0\x01\b\f\r\x1b", 6),
      "\xf0\x9f\x98\x80 \xe2\x82\xac", std::string("bad \xc3\x28 \xff end"), "\xed\xa0\x80", "\xc0\xaf",
      "\xf4\x90\x80\x80", "cut \xe2\x82", Json::array(), Json::object(),
      Json::parse(R"({"b":[1,{"c":null,"ä":"ü"}],"a":{"":[[]]},"tab\t":"x"})"), Json{{"\xff\n", "\x01"}},
  };
  // clang-format on
  for (const Json& value : cases) {
    const std::string expected = "[\"e\"," + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "]";
    EXPECT_EQ(event_item("e", value), expected);
  }
}

// A batch is the item itself when it is alone (the same text, not a copy), else one flat array.
TEST(BridgeProtocol, BatchesAreOneFlatArrayOfNamesAndPayloads) {
  auto a = std::make_shared<const std::string>(event_item("a", Json{{"x", 1}}));
  auto b = std::make_shared<const std::string>(event_item("b", Json::array()));
  auto c = std::make_shared<const std::string>(event_item("c", Json("t")));
  EXPECT_EQ(merge_items(std::vector<std::shared_ptr<const std::string>>{}), nullptr);
  EXPECT_EQ(merge_items({a}), a);
  EXPECT_EQ(*merge_items({a, b, c}), R"(["a",{"x":1},"b",[],"c","t"])");
}

// What the emitter of an EventText wrote is checked before it goes anywhere.
TEST(BridgeProtocol, AnItemItsEmitterWroteMustHoldOneValue) {
  auto item_of = [](std::string_view payload) {
    std::string item = item_head("e");
    item += payload;
    item += kItemTail;
    item.append(kPadding, ' ');
    item.resize(item.size() - kPadding);
    return item;
  };
  const size_t head = item_head("e").size();
  for (const char* payload : {R"({"width":2,"jpegBase64":"QUJD"})", "null", "[1,2]", "\"x\""})
    EXPECT_TRUE(check_item(item_of(payload), head)) << payload;
  for (const char* payload : {"", R"({"width":2,)", "1,2", "[1]]", "\"\\x\"", "{\"a\":1} x"})
    EXPECT_FALSE(check_item(item_of(payload), head)) << payload;
}

// A page's calls in flight: any call past the count, a large call past the bytes of large calls
// (but a lone one always), and a text past a call's size.
TEST(CallsInFlight, RefusesPastEachBound) {
  using namespace limits;
  CallsInFlight calls;
  EXPECT_EQ(calls.refusal(kCallTextBytes), "");
  EXPECT_EQ(calls.refusal(kCallTextBytes + 1), "the call is too large: its text may be at most 96 MiB");
  calls.add(kCallTextBytes);
  EXPECT_NE(calls.refusal(kLargeCallBytes + 1), "") << "large calls past the bytes in flight";
  EXPECT_EQ(calls.refusal(kLargeCallBytes), "") << "small calls still go";
  calls.remove(kCallTextBytes);
  for (size_t i = 0; i < kCallsInFlightPerPage; ++i) calls.add(100);
  EXPECT_EQ(calls.refusal(100),
            "too many calls in flight: a page may wait for the answers of 1024 calls at once, and of 16 MiB of "
            "calls larger than 64 KiB");
  calls.remove(100);
  EXPECT_EQ(calls.refusal(100), "");
}

}  // namespace
}  // namespace qv::webshell::bridge
