// From a drop file to a call the door can take, or the reason it cannot: a clear line for the
// operator, and nothing sent to the caller.
#pragma once

#include <string>

#include "door/door_host.h"
#include "door/drop_file.h"

namespace door {

struct PreparedCall {
  bool ok = false;
  std::string error;  // why not, when not ok
  DropFile drop;
  Call call;
  int lock_fd = -1;  // holds the working directory for this call while it runs
};

// Reads and checks the drop file at `path` and takes the working directory for the call: two
// calls never write into one directory at once.
PreparedCall PrepareCall(const std::string& path);

// The caller as the operator's record gives it: node, handle and real name, one a line, in
// UTF-8 with control characters as '?'. Empty, with *error set, when the file is refused.
std::string CallerRecord(const std::string& path, std::string* error);

}  // namespace door
