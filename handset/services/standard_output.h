// Standard output and its write errors. A stream flushed after a failed
// write forgets the failure's reason, so every flush of the handset's goes
// through here and the first reason is kept for the end of the run, where
// lost output is said and ends the program with its own exit status.
#pragma once

namespace handset {

// Flushes standard output, keeping the errno of the first failure.
void FlushStandardOutput();
// Notes a write to standard output that failed without stdio (write(2)).
void NoteStandardOutputError(int error);
// Flushes, then gives the errno of the first failed write to standard
// output, or 0 when every write went through.
int StandardOutputError();

}  // namespace handset
