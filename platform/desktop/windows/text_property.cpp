// Decoding of X text properties: Latin-1 and UTF-8 directly, COMPOUND_TEXT and locale encodings
// through Xlib, other named character sets through ICU.
#include "platform/desktop/windows/text_property.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>

namespace qv::desktop::x11 {

namespace {

// A text list's first text.
std::string_view until_nul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::u16string latin1_to_u16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(c);
  return out;
}

std::u16string utf8_to_u16(std::string_view text) {
  if (text.empty()) return {};
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  std::u16string out(text.size(), u'\0');
  int32_t len = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, &subs, &err);
  if (U_FAILURE(err)) return {};
  out.resize(len);
  return out;
}

// Xlib's reading of a text property: COMPOUND_TEXT (ISO 2022 segments and UTF-8 extended
// segments alike) and the process locale's encoding. None when Xlib has no converter for it or
// does not support the locale.
std::optional<std::u16string> through_xlib(Display* display, const std::string& encoding, const std::string& bytes) {
  XTextProperty property{};
  property.encoding = XInternAtom(display, encoding.c_str(), True);
  if (property.encoding == None) return std::nullopt;
  property.value = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  property.format = 8;
  property.nitems = bytes.size();
  char** list = nullptr;
  int count = 0;
  // A positive answer counts characters that had no conversion and were replaced: still the text.
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < 0) return std::nullopt;
  std::u16string text = count > 0 && list ? utf8_to_u16(list[0]) : std::u16string();
  if (list) XFreeStringList(list);
  return text;
}

// ICU's converter of the encoding's name ("KOI8-R", "ISO8859-5", "COMPOUND_TEXT", ...).
std::optional<std::u16string> through_icu(const std::string& encoding, std::string_view bytes) {
  if (encoding.empty()) return std::nullopt;  // ICU would take its default converter
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding.c_str(), &err), &ucnv_close);
  if (U_FAILURE(err)) return std::nullopt;
  const auto size = static_cast<int32_t>(bytes.size());
  const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), size, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::u16string text(static_cast<size_t>(length), u'\0');
  err = U_ZERO_ERROR;
  ucnv_toUChars(converter.get(), text.data(), length, bytes.data(), size, &err);
  if (U_FAILURE(err)) return std::nullopt;
  return text;
}

}  // namespace

std::u16string decode_text_property(std::string_view encoding, std::string_view bytes, XlibConverters* xlib) {
  if (encoding == "UTF8_STRING") return utf8_to_u16(until_nul(bytes));
  if (encoding == "STRING") return latin1_to_u16(until_nul(bytes));
  const std::string name(encoding);
  if (Display* display = xlib ? xlib->display() : nullptr)
    if (auto text = through_xlib(display, name, std::string(bytes))) return *text;
  if (auto text = through_icu(name, until_nul(bytes))) return *text;
  return latin1_to_u16(until_nul(bytes));
}

XlibConverters::~XlibConverters() {
  if (display_) XCloseDisplay(display_);
}

_XDisplay* XlibConverters::display() {
  if (!opened_) {
    opened_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  return display_;
}

}  // namespace qv::desktop::x11
