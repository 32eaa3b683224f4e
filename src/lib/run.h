#pragma once

namespace kestol {

// The run routine: assembles the shell, builds it and runs it. Returns the process status:
// 0 when the window was closed, 101 when the shell could not be built or set up.
int run();

}  // namespace kestol
