// The messages between the shell's web-process extension and the GTK backend (WebKitUserMessage
// names and their GVariant parameter types), shared by both sides.
#pragma once

#include <cstddef>

namespace qv::webshell::gtk::extension {

// Page -> host: one page call, "(ss)": the URL of the document that made it, as the web engine
// knows it at the moment of the call, and the call's message text (bridge_protocol.h) followed by
// bridge::kPadding spaces. The reply is kAnswer.
inline constexpr char kCall[] = "quorvella:call";
inline constexpr char kCallType[] = "(ss)";
// Host -> page, the reply to kCall, "(bs)": resolved with the answer's JSON text, or rejected
// with the error text. A call the host drops is left without a reply (the page's Promise stays
// pending).
inline constexpr char kAnswer[] = "quorvella:answer";
inline constexpr char kAnswerType[] = "(bs)";

// Host -> page: events, "s": one flat JSON array, ["<name>",<payload>,...] in delivery order
// (bridge::merge_items). The extension replies (no parameters) once the page's listeners have run,
// so the host sends the next batch only then.
inline constexpr char kEvents[] = "quorvella:events";
inline constexpr char kEventsType[] = "s";

// Page -> host, no parameters: the page asks for its direct lane (direct_lanes.h). The reply,
// also without parameters, carries the page's end of the lane as the one fd of its fd list: a
// sequenced-packet socket of which each record is one events text as kEvents carries (the
// push-to-talk state), for the page's current document. A page asks again once that end closes.
inline constexpr char kDirectLane[] = "quorvella:direct-lane";
// The largest record of a direct lane: a state, not a flood of data.
inline constexpr size_t kDirectLaneRecordBytes = 16 * 1024;

// Page -> host, no reply: the top-level frame has a new document, "s" its URL; the frames known
// before belonged to the old one.
inline constexpr char kDocument[] = "quorvella:document";
inline constexpr char kDocumentType[] = "s";
// Page -> host, no reply: a frame inside the page has a document of this URL, "(ts)": the
// frame's id and the URL.
inline constexpr char kFrame[] = "quorvella:frame";
inline constexpr char kFrameType[] = "(ts)";
// Page -> host, no reply: the frame of this id, "t", is gone.
inline constexpr char kFrameGone[] = "quorvella:frame-gone";
inline constexpr char kFrameGoneType[] = "t";

// The property of the top-level document's window through which the page API script reaches the
// extension. The script takes it and deletes it before any page script runs.
inline constexpr char kNativeProperty[] = "__quorvellaNative";

}  // namespace qv::webshell::gtk::extension
