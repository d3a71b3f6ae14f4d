// Careful file operations on POSIX, written once for the results, metrics,
// state and log files and the system files the stability test reads: what
// the file layer (platform/files.h) does not give.  A file is opened only
// where it is a regular file and never blocks the caller on opening (a FIFO
// without a writer, a device); what is read is bounded; writes go on after
// EINTR and short writes; a replaced file is synced, renamed, and its
// folder synced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// The folder of `path`: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

// mkdir -p: the folder's missing parents and itself, each made with `mode`.
// False with errno set and *failed naming the folder that could not be made.
bool MakeFolders(const std::string& folder, mode_t mode, std::string* failed);

// Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY added; `mode` for
// O_CREAT) only where it is a regular file, without blocking on the open
// (O_NONBLOCK, cleared again on the descriptor).  -1 with errno set
// otherwise: EISDIR for a folder, EINVAL for anything else that is no
// regular file (a FIFO, with or without a reader; a device).
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);

// At most `maxBytes` of a regular file (OpenRegularFile); false when it is
// missing, unreadable or no regular file.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* text);

// All of `text` to `fd`, again after EINTR and short writes; false with
// errno set (ENOSPC for a write that took nothing).
bool WriteAll(int fd, const std::string& text);

// fsync of a folder, so that a rename or a new name in it lasts.
bool SyncFolder(const std::string& folder);

// Replaces `path` with `text` so that no reader ever sees a part of it: a new
// file under a hidden temporary name in the same folder (".NAME.XXXXXX",
// created exclusively, so never through a link; not ending in ".prom", so
// the collector skips it), written, made readable by all (the exporter runs
// as its own user), synced, renamed over `path`, then the folder synced.
// Anything at `path` but a regular file or a symbolic link (a device node, a
// FIFO, a socket, a folder) is refused and left as it is.
// On failure the temporary is removed, `path` is left as it was and
// `error` gets "<file>: <reason>"; returns false.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Why `path` cannot take a file written by WriteFileAtomically, checked
// before a run starts (its folder missing or not a folder, `path` a folder,
// no file can be created there), or "" when it can.  Creates and removes one temporary file.
std::string AtomicFilePathProblem(const std::string& path);

}  // namespace platform
