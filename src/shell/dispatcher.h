// The program's single page-command entry point.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::shell {

// Routes one admitted call. True when the name is one of the fifteen: the call has been
// answered, or its task will answer it. False otherwise: the call is released unanswered and
// the shell rejects it as not found.
bool handle_invoke(webshell::PageInvocation call);

}  // namespace qv::shell
