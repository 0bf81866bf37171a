// The tool's output files (converted journal, log, report): each is written
// to a temporary file beside it, flushed to disk and renamed over it, so a
// failure, a kill or a power cut leaves the old file or the new one, never a
// short one.
//
// A temporary file is named ".NAME.XXXXXX" (NAME the output's file name, six
// letters or digits) and is locked (flock) by its writer for as long as it
// exists. A writer that dies without cleaning up (SIGKILL, a crash, a power
// cut) leaves it unlocked; the next write of the same output removes such
// names, never a locked one, so two processes converting the same journal
// leave each other's files alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "TextLines.h"

// Writes every line followed by CR LF into a temporary file of the same
// folder, syncs it to disk, renames it over `fileName` and syncs the folder,
// so the file is either complete or untouched; the temporary file never
// survives a failure. Unlocked leftovers of earlier writers of the same
// output are removed first. A symbolic link is followed and its target
// replaced (the link stays), an existing file keeps its permission bits, and
// a folder that takes no new file is named in the error (native 30968). The
// bytes go out through a buffer of fixed size, so no copy of the whole file
// is ever made.
void WriteTextLinesAtomically(const std::string& fileName, const TTextLines& lines);
void WriteTextLinesAtomically(const std::string& fileName, const std::vector<std::string>& lines);

// Fault injection for the disk-fault tests. When set, the hook is asked
// before each system call of WriteTextLinesAtomically, with the output's name:
// creating its temporary file, each write into it (`count` is the bytes that
// call would write; lowering it makes a short write), syncing it to disk,
// closing it, renaming it over the output and syncing the folder after the
// rename. A nonzero errno makes that call fail with it. Unset by default; a
// process sets it only in tests, on one thread.
enum class TOutputCall { Create, Write, Sync, Close, Rename, SyncFolder };
using TOutputFaultHook =
    std::function<int(TOutputCall call, const std::string& fileName, size_t& count)>;
void SetOutputFaultHook(TOutputFaultHook hook);

// For a single-threaded program (tvx2t-cli): SIGINT, SIGTERM and SIGHUP
// remove the temporary files being written at that moment and end the
// process with status 128 + the signal's number (130, 143, 129). A signal
// that was ignored when the program started (nohup, a background job) stays
// ignored. The handler only unlinks names from fixed storage and calls
// _exit, so it is safe at any point of a write.
void InstallOutputSignalCleanup();
