// Text properties of X windows (titles, class names) decoded into UTF-16 from whatever encoding
// the property's type names: STRING, UTF8_STRING, COMPOUND_TEXT or a character set's own name.
#pragma once

#include <string>
#include <string_view>

struct _XDisplay;  // Xlib's Display

namespace qv::desktop::x11 {

// `encoding` is the name of the property's type atom and `bytes` its value; a text list is taken
// up to its first NUL. STRING is Latin-1 and UTF8_STRING UTF-8 (invalid bytes become U+FFFD).
// Other encodings go through Xlib's converters when `xlib` is given and its display opens
// (COMPOUND_TEXT, and the process locale's own encoding), else through ICU's converter of that
// name; an encoding that neither knows is read as Latin-1, so its ASCII part still shows.
class XlibConverters;
std::u16string decode_text_property(std::string_view encoding, std::string_view bytes, XlibConverters* xlib = nullptr);

// An Xlib connection to $DISPLAY for those converters (they intern the encoding's atom), opened on
// first use, since few windows need one, and closed with the object.
class XlibConverters {
 public:
  XlibConverters() = default;
  ~XlibConverters();
  XlibConverters(const XlibConverters&) = delete;
  XlibConverters& operator=(const XlibConverters&) = delete;

  _XDisplay* display();  // null when the display cannot be opened

 private:
  _XDisplay* display_ = nullptr;
  bool opened_ = false;
};

}  // namespace qv::desktop::x11
