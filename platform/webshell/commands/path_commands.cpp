/*
 * Answers path questions from pages with std::filesystem, mostly working on text alone. resolve
 * also reads the working directory or the process's current one, and resolve_directory looks up a
 * user folder. Joined results, normalize and dirname answer with the result of normalized, and
 * basename and extname read the file name of the normalised path, so all of them share one form.
 */
#include "platform/webshell/commands/path_commands.h"

#include "platform/desktop/files/user_folders.h"
#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"

#include <filesystem>

namespace qv::webshell::commands::path {

namespace fs = std::filesystem;

namespace {

// Lexical only: the file system is never touched. For example, "a/./b/../c/" becomes "a/c/" and
// then "a/c". An empty path gives ".".
std::string normalized(const fs::path& p) {
  if (p.empty()) return ".";
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

[[nodiscard]] Result<std::vector<std::string>> paths_arg(const PageInvocation& call) {
  const Json& args = args_of(call);
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) {
    return std::unexpected("command " + call.command() + ": argument \"paths\" must be an array of strings");
  }
  std::vector<std::string> out;
  for (const auto& p : *it) {
    if (!p.is_string()) {
      return std::unexpected("command " + call.command() + ": argument \"paths\" must be an array of strings");
    }
    out.push_back(p.get<std::string>());
  }
  return out;
}

// The "paths" joined onto the base that `base` gives: an absolute part starts over.
template <class Base>
void answer_joined(PageInvocation& call, Base&& base) {
  auto paths = paths_arg(call);
  if (!paths) return call.reject(paths.error());
  fs::path joined = base();
  // operator/= starts over on an absolute part. For example, ["a", "/b", "c"] gives "/b/c".
  for (const auto& p : *paths) joined /= p;
  call.resolve(normalized(joined));
}

// Answers with what `answer_for` makes of the "path" argument.
template <class F>
void on_path(PageInvocation& call, F&& answer_for) {
  auto text = string_arg(call, "path");
  if (!text) return call.reject(text.error());
  call.resolve(answer_for(fs::path(*text)));
}

// The last part of the normalised path.
fs::path file_name(const fs::path& path) { return fs::path(normalized(path)).filename(); }

}  // namespace

void join(CommandContext&, PageInvocation& call) {
  // The empty base keeps relative paths relative. No paths at all gives "." through normalized.
  answer_joined(call, [] { return fs::path(); });
}

void resolve(CommandContext& context, PageInvocation& call) {
  answer_joined(call, [&] {
    // Uses the context's working directory when it has one, and the process's current directory
    // otherwise.
    return fs::path(context.working_directory().empty() ? fs::current_path().string() : context.working_directory());
  });
}

void resolve_directory(CommandContext& context, PageInvocation& call) {
  auto directory = string_arg(call, "directory");
  auto sub = optional_string_arg(call, "path");
  // Both arguments are read before either is checked, and the error from "directory" is reported
  // first.
  if (!directory || !sub) return call.reject(!directory ? directory.error() : sub.error());
  auto base = desktop::user_directory(*directory, context.identifier());
  if (!base) return call.reject(base.error());
  // With no "path", the answer is the folder itself. An absolute "path" replaces the folder,
  // because /= starts over.
  call.resolve(normalized(sub->has_value() ? fs::path(*base) / **sub : fs::path(*base)));
}

void is_absolute(CommandContext&, PageInvocation& call) {
  on_path(call, [](const fs::path& path) { return path.is_absolute(); });
}

void normalize(CommandContext&, PageInvocation& call) {
  on_path(call, [](const fs::path& path) { return normalized(path); });
}

void dirname(CommandContext&, PageInvocation& call) {
  on_path(call, [](const fs::path& path) {
    const fs::path parent = fs::path(normalized(path)).parent_path();
    // A bare name has an empty parent and gives ".". For example, "/a/b" gives "/a".
    return parent.empty() ? std::string(".") : parent.string();
  });
}

void extname(CommandContext&, PageInvocation& call) {
  on_path(call, [](const fs::path& path) {
    const std::string ext = file_name(path).extension().string();
    // The answer has no leading dot. For example, "x.tar.gz" gives "gz". A name like ".bashrc" has
    // no extension under std::filesystem and gives "".
    return ext.empty() ? ext : ext.substr(1);
  });
}

// Without the suffix "ext" when it is given and ends the name.
void basename(CommandContext&, PageInvocation& call) {
  on_path(call, [&](const fs::path& path) {
    std::string base = file_name(path).string();
    auto ext = optional_string_arg(call, "ext");
    // The suffix is cut only when the name is longer than it, so the result is never empty. For
    // example, "a.txt" with ".txt" gives "a", while ".txt" with ".txt" stays ".txt".
    if (ext && *ext && base.size() > (*ext)->size() && base.ends_with(**ext)) base.resize(base.size() - (*ext)->size());
    return base;
  });
}

}  // namespace qv::webshell::commands::path
