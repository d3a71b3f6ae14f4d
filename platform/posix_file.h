// Careful file operations on POSIX: what the results, metrics and state
// files need and the file layer (platform/files.h) does not give.
#pragma once

#include <string>

namespace platform {

// Replaces `path` with `text` so that no reader ever sees a part of it: a new
// file under a hidden temporary name in the same folder (".NAME.XXXXXX",
// created exclusively, so never through a link; not ending in ".prom", so
// the collector skips it), written, made readable by all (the exporter runs
// as its own user), synced, renamed over `path`, then the folder synced.
// On failure the temporary is removed, `path` is left as it was and
// `error` gets "<file>: <reason>"; returns false.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Why `path` cannot take a file written by WriteFileAtomically, checked
// before a run starts (its folder missing or not a folder, `path` a folder,
// no file can be created there), or "" when it can.  Creates and removes one temporary file.
std::string AtomicFilePathProblem(const std::string& path);

}  // namespace platform
