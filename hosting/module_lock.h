// The one lock every hosting call that enters the module takes: the module's
// state is process-wide (see session.h).
#pragma once
#include <mutex>

namespace lustrado::hosting {

std::mutex& ModuleLock();

}  // namespace lustrado::hosting
