// The program's failure page: what a window shows while the service's page does not load, in
// the program's words, with its own title bar and window buttons. The shell serves it and runs
// its updates (ShellContext::load_failure_page).
#pragma once

#include "platform/webshell/load_recovery.h"

#include <string>
#include <string_view>

namespace qv::shell {

// The page as HTML: the program's name, the failure in plain words, "Повторить", a drag region
// and the window buttons (minimise, maximise, close) the missing page would have drawn.
std::string load_failure_page_html(std::string_view product_name, const webshell::LoadFailure& failure);
// A script for the failure page on screen: shows `failure` in place of the previous one.
std::string load_failure_update_script(std::string_view product_name, const webshell::LoadFailure& failure);

// Both, for the product `product_name`.
webshell::LoadFailurePage load_failure_page(std::string product_name);

}  // namespace qv::shell
