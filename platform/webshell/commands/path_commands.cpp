// "plugin:path|...": lexical path operations and the user's directories by the XDG rules.
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/commands/path_directories.h"
#include "platform/webshell/shell_core.h"

#include <filesystem>

namespace qv::webshell::commands {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

bool run_path_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (command == "join" || command == "resolve") {
    auto paths = paths_arg(call);
    if (!paths) {
      call.reject(paths.error());
      return true;
    }
    fs::path joined = command == "resolve" ? fs::path(core.working_directory().empty() ? fs::current_path().string()
                                                                                       : core.working_directory())
                                           : fs::path();
    for (const auto& p : *paths) joined /= p;  // an absolute part starts over
    call.resolve(normalized(joined));
    return true;
  }
  if (command == "resolve_directory") {
    auto directory = string_arg(call, "directory");
    auto sub = optional_string_arg(call, "path");
    if (!directory || !sub) {
      call.reject(!directory ? directory.error() : sub.error());
      return true;
    }
    auto base = user_directory(*directory, core.context().identifier);
    if (!base) {
      call.reject(base.error());
    } else {
      call.resolve(normalized(sub->has_value() ? fs::path(*base) / **sub : fs::path(*base)));
    }
    return true;
  }
  static constexpr std::string_view kOnePath[] = {"basename", "dirname", "extname", "is_absolute", "normalize"};
  if (std::find(std::begin(kOnePath), std::end(kOnePath), command) == std::end(kOnePath)) return false;
  auto text = string_arg(call, "path");
  if (!text) {
    call.reject(text.error());
    return true;
  }
  const fs::path path(*text);
  if (command == "is_absolute") {
    call.resolve(path.is_absolute());
  } else if (command == "normalize") {
    call.resolve(normalized(path));
  } else if (command == "dirname") {
    const fs::path parent = fs::path(normalized(path)).parent_path();
    call.resolve(parent.empty() ? std::string(".") : parent.string());
  } else {
    const fs::path name = fs::path(normalized(path)).filename();
    if (command == "extname") {
      const std::string ext = name.extension().string();
      call.resolve(ext.empty() ? ext : ext.substr(1));
    } else {  // basename, without the suffix "ext" when it is given and ends the name
      std::string base = name.string();
      auto ext = optional_string_arg(call, "ext");
      if (ext && *ext && base.size() > (*ext)->size() && base.ends_with(**ext))
        base.resize(base.size() - (*ext)->size());
      call.resolve(base);
    }
  }
  return true;
}

}  // namespace qv::webshell::commands
