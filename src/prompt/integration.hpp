#pragma once
// Shell integration: the generated zsh and bash start-up scripts and the one-shot request files
// through which a pane's shell receives a directory to change to or a command to run.

#include <filesystem>

namespace quorvex::prompt::integration {

// Removes request files in the cache's "cd" and "run" directories last modified more than 60
// seconds ago (a symbolic link's own time counts), and the two fixed files "cd_target" and
// "run_target". Every error is ignored.
void sweep_stale_requests(std::filesystem::path const& cache_dir);

}
