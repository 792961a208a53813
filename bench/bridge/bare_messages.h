// The messages between the bridge benchmarks' bare host and its web-process extension: the shapes
// of the shell's own (gtk/extension/messages.h), with nothing read or written on the way.
#pragma once

namespace qv::bench::bare {

// Page -> host, "(ss)": the document's URL and the page's text. A call is answered with its own text
// ("(bs)"); an emit is answered with null and its text comes back down as an event.
inline constexpr char kCall[] = "bare:call";
inline constexpr char kEmit[] = "bare:emit";
inline constexpr char kCallType[] = "(ss)";
inline constexpr char kAnswerType[] = "(bs)";
// Host -> page, "s": one event's text; the extension replies once the page's handler has run.
inline constexpr char kEvent[] = "bare:event";
// The property through which the page reaches the extension: post(kind, text, reply), events(handler).
inline constexpr char kNativeProperty[] = "__bare";

}  // namespace qv::bench::bare
