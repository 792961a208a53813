// Window texts decoded from X text properties without Xlib's converters: the encodings read
// directly, ICU's converters by the type's name, and Latin-1 for a name nobody knows.
#include "platform/desktop/windows/text_property.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::desktop::x11 {
namespace {

using namespace std::string_literals;

TEST(TextProperty, EachEncodingIsReadAsItsTypeNames) {
  struct Case {
    const char* encoding;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"STRING", "Caf\xe9", u"Café"},
      {"STRING", "first\0second"s, u"first"},  // a text list: its first text
      {"UTF8_STRING", "Документ", u"Документ"},
      {"UTF8_STRING",
       "A\xff"
       "B",
       u"A\uFFFDB"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", u"Привет"},
      {"ISO8859-5", "\xb4\xde\xda", u"Док"},
      {"COMPOUND_TEXT", "\x1b-L\xb4\xde\xda \x1b-A\xe9", u"Док é"},  // ISO 8859 segments
      {"NO-SUCH-CHARSET", "Ab\xe9", u"Abé"},
      {"", "Ab", u"Ab"},  // a property without a type
      {"COMPOUND_TEXT", "", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_text_property(c.encoding, c.bytes), c.text) << c.encoding << " " << c.bytes;
}

}  // namespace
}  // namespace qv::desktop::x11
