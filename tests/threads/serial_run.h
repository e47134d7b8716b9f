// The serial run: one worker alone, before the threads start, does every
// kind of step in each of its forms on both slots and keeps the
// deterministic results in the book. The digests are first put in the book
// as OpenSSL computes them, so the serial run's own digests are checked
// too; a signature in parts must equal the one-call signature.
#pragma once

#include "result_book.h"
#include "stress_run.h"

// Runs the serial part with `run`'s function table; its faults go to `run`
// (a run of one worker).
void RunSerially(STRESS_RUN &run, RESULT_BOOK &book);
